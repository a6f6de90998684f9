#include "HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <memory>

#include "HIDReportDescriptor.h"
#include "QVLog.h"

namespace {

const char kComponent[] = "HidrawDevice";

// The kernel's largest HID report (HID_MAX_BUFFER_SIZE); read() truncates a report to the
// buffer given, so the buffer is never smaller than any report the device can send.
constexpr std::size_t kReadBufferBytes = 16384;

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

HidrawDevice::HidrawDevice(QString devicePath) : path_(std::move(devicePath)) {}

HidrawDevice::~HidrawDevice() { close(); }

int HidrawDevice::open() {
  if (fd_ >= 0) return 0;
  const QByteArray nativePath = QFile::encodeName(path_);
  int fd = -1;
  do {
    fd = ::open(nativePath.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  maxInputReportSize_ = readMaxInputReportSize();
  return 0;
}

int HidrawDevice::readMaxInputReportSize() const {
  int descriptorSize = 0;
  if (::ioctl(fd_, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
    const int code = errno;
    QVLog::log(QVLog::kDebug, QStringLiteral("No report descriptor for %1: %2").arg(path_, errnoText(code)), kComponent);
    return 0;
  }
  if (descriptorSize <= 0 || descriptorSize > HID_MAX_DESCRIPTOR_SIZE) return 0;
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  descriptor->size = static_cast<__u32>(descriptorSize);
  if (::ioctl(fd_, HIDIOCGRDESC, descriptor.get()) < 0) {
    const int code = errno;
    QVLog::log(QVLog::kDebug, QStringLiteral("No report descriptor for %1: %2").arg(path_, errnoText(code)), kComponent);
    return 0;
  }
  return HIDReportDescriptor::maxInputReportSize(
      QByteArray(reinterpret_cast<const char*>(descriptor->value), static_cast<qsizetype>(descriptor->size)));
}

void HidrawDevice::setInputReportHandler(InputReportHandler handler) {
  handler_ = std::move(handler);
  if (!handler_) {
    stopReading();
    return;
  }
  if (fd_ < 0 || notifier_) return;
  readBuffer_.resize(kReadBufferBytes);
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readReport(); });
}

void HidrawDevice::readReport() {
  ssize_t count = -1;
  do {
    count = ::read(fd_, readBuffer_.data(), readBuffer_.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK) return;
    // An unplugged device answers ENODEV (or EIO) until udev reports the removal; without this
    // the notifier would fire for ever.
    QVLog::log(QVLog::kDebug, QStringLiteral("Stopped reading %1: %2").arg(path_, errnoText(code)), kComponent);
    stopReading();
    return;
  }
  if (count == 0 || !handler_) return;
  const QByteArray report(readBuffer_.data(), static_cast<qsizetype>(count));
  // The handler may close or even destroy this device; nothing of it is touched afterwards.
  const InputReportHandler handler = handler_;
  handler(report);
}

int HidrawDevice::setOutputReport(quint8 reportID, const QByteArray& report) {
  if (fd_ < 0) return ENODEV;
  QByteArray bytes;
  bytes.reserve(report.size() + 1);
  bytes.append(static_cast<char>(reportID));
  bytes.append(report);
  ssize_t written = -1;
  do {
    written = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
  } while (written < 0 && errno == EINTR);
  if (written < 0) return errno;
  if (written != bytes.size()) return EIO;
  return 0;
}

void HidrawDevice::stopReading() {
  if (!notifier_) return;
  notifier_->setEnabled(false);
  QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
  notifier_->deleteLater();
  notifier_ = nullptr;
}

void HidrawDevice::close() {
  stopReading();
  handler_ = nullptr;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  maxInputReportSize_ = 0;
}
