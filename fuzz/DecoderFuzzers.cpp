// Fuzz targets of the decoders that read bytes from outside the program: each station family's
// protocol decoder, the WMR100 packet framer, the HID report descriptor reader, the station XML
// reader and the network families' document decoders. One source, one target per decoder: the
// build names the decoder with CIRROLUX_FUZZ_DECODER (see CMakeLists.txt). The decoders are pure
// functions, so an input is handed to them as a device or a station's web server would hand it,
// and every answer is read so that a value built from bad bytes is touched too.
//
// Built and run by scripts/fuzz.sh (clang, libFuzzer, AddressSanitizer and UBSan), never by CI.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Agents/StationXml.h"
#include "CWSMicroServer/CWSMicroServerProtocol.h"
#include "Davis/DavisProtocol.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "Kestrel/KestrelProtocol.h"
#include "OSWMR100/OSWMR100Protocol.h"
#include "PeetBros/PeetBrosProtocol.h"
#include "RainWise/RainWiseCC3000Protocol.h"
#include "RainWise/RainWiseWS2000Protocol.h"
#include "TexasWeatherInstruments/TWIProtocol.h"
#include "USB/HIDReportDescriptor.h"
#include "WeatherHawk600/WeatherHawk600Protocol.h"
#include "WeatherUnderground/WUProtocol.h"

namespace {

// Keeps a value alive to the end of the input, so the optimiser cannot drop the read.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

// The input cut into lines at LF, as the agents read them (each line keeps its CR LF).
QList<QByteArrayView> linesOf(QByteArrayView input) {
  QList<QByteArrayView> lines;
  qsizetype start = 0;
  while (start < input.size()) {
    qsizetype end = input.indexOf('\n', start);
    end = end < 0 ? input.size() : end + 1;
    lines.append(input.sliced(start, end - start));
    start = end;
  }
  return lines;
}

void fuzzDavis(QByteArrayView input) {
  using namespace DavisProtocol;
  for (RainCollector collector :
       {RainCollector::HundredthInch, RainCollector::TwoTenthsMillimeter, RainCollector::TenthMillimeter}) {
    keep(decodeLoopPacket(input, collector));
    keep(decodeArchiveRecord(input, collector));
    keep(decodeArchivePage(input, int(input.size() % 5), collector));
  }
  keep(decodeArchiveHeader(input));
  keep(decodeConsoleSetup(input));
  keep(crcPasses(input));
  const QString type = stationTypeName(input);
  keep(firmwareSupportsLoop2(QString::fromLatin1(input.toByteArray())));
  keep(type);
}

void fuzzFineOffset(QByteArrayView input) {
  using namespace FineOffsetProtocol;
  keep(decodeControlBlock(input));
  if (input.size() >= 32) keep(clearedControlBlock(input.first(32), std::uint8_t(input.at(0))));
  for (qsizetype offset = 0; offset < input.size(); offset += 16) keep(decodeHistoryRecord(input.sliced(offset)));
}

void fuzzKestrel(QByteArrayView input) {
  using namespace KestrelProtocol;
  // A listing: the code line, the unit line, then data lines, as the meter sends them.
  const QList<QByteArrayView> lines = linesOf(input);
  if (lines.isEmpty()) return;
  const QStringList codes = splitListingLine(lines.value(0));
  const QStringList units = splitListingLine(lines.value(1));
  const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const std::vector<Reading> readings = readDataLine(codes, units, splitListingLine(lines[i]), now);
    for (const Reading& reading : readings) keep(reading.time.toSecsSinceEpoch() + reading.value.value_or(0));
  }
  for (const QString& code : codes) keep(propertyKeyForCode(code));
}

void fuzzWMR100Framer(QByteArrayView input) {
  using namespace OSWMR100Protocol;
  // Input reports of 8 bytes as the HID device delivers them: a count of valid bytes, then data.
  PacketFramer framer;
  for (qsizetype offset = 0; offset < input.size(); offset += 8) {
    const QList<QByteArray> packets = framer.feed(input.sliced(offset, qMin<qsizetype>(8, input.size() - offset)));
    for (const QByteArray& packet : packets) {
      if (!checksumMatches(packet)) continue;
      keep(decodeRain(packet));
      keep(decodeTemperatureHumidity(packet));
      keep(decodeTemperatureWater(packet));
      keep(decodeBarometer(packet));
      keep(decodeUV(packet));
      keep(decodeWind(packet));
    }
  }
  keep(framer.collected());
}

void fuzzPeetBros(QByteArrayView input) {
  using namespace PeetBrosProtocol;
  for (QByteArrayView line : linesOf(input)) {
    keep(recordModeOfLine(line));
    for (RainUnit unit : {RainUnit::HundredthInch, RainUnit::TenthMillimeter}) {
      keep(decodeLine(line, unit));
      for (RecordMode mode :
           {RecordMode::DataLogger, RecordMode::Packet, RecordMode::CompleteRecord, RecordMode::CompleteHistory})
        keep(decodeRecord(mode, line, unit));
    }
  }
}

void fuzzRainWiseCC3000(QByteArrayView input) {
  using namespace RainWiseCC3000Protocol;
  // The first line is the logger's HEADER reply; the others are read with its layout.
  const QList<QByteArrayView> lines = linesOf(input);
  if (lines.isEmpty()) return;
  const HeaderResult header = decodeHeader(lines.first());
  for (QByteArrayView line : lines) {
    keep(crc16(line));
    keep(decodeNowLine(line, header.layout));
    keep(classifyListingLine(line));
    keep(decodeRecordLine(line, header.layout));
    keep(parseLoggerTime(line));
    keep(decodeMemoryReply(line));
  }
}

void fuzzRainWiseWS2000(QByteArrayView input) {
  using namespace RainWiseWS2000Protocol;
  const QDate today(2024, 3, 1);
  for (QByteArrayView line : linesOf(input)) {
    keep(decodeRealTimeLine(line));
    keep(decodeMemoryCount(line));
    keep(classifyListingLine(line));
    keep(decodeRecordLine(line, today));
  }
}

void fuzzHIDReportDescriptor(QByteArrayView input) {
  keep(HIDReportDescriptor::maxInputReportSize(input.toByteArray()));
}

QString documentOf(QByteArrayView input) { return QString::fromUtf8(input.data(), input.size()); }

void fuzzStationXml(QByteArrayView input) {
  QString error;
  keep(StationXml::parseDocument(documentOf(input), &error));
  keep(error);
}

void fuzzTWI(QByteArrayView input) {
  const QString document = documentOf(input);
  keep(TWIProtocol::decodeDetails(document));
  keep(TWIProtocol::decodeTwiData(document));
}

void fuzzWeatherHawk600(QByteArrayView input) { keep(WeatherHawk600Protocol::decodePublicTable(documentOf(input))); }

void fuzzCWSMicroServer(QByteArrayView input) { keep(CWSMicroServerProtocol::decodeLatestSample(documentOf(input))); }

void fuzzWeatherUnderground(QByteArrayView input) { keep(WUProtocol::decodeReply(documentOf(input))); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Local times (loggers' clocks) are read in a fixed zone, so a finding replays anywhere.
  setenv("TZ", "UTC", 1);
  static QCoreApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CIRROLUX_FUZZ_DECODER(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
  return 0;
}
