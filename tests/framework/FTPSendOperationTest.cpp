// The FTP upload operation against a real FTP server on 127.0.0.1 (pyftpdlib, started by the test
// from tests/fixtures/ftp_server.py): what arrives on the server, the delegate's sequence and the
// failures an upload service meets.

#include "QFTPSendOperation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "LocalFtpServer.h"
#include "MainThread.h"
#include "QVLog.h"
#include "QtTestPrinters.h"
#include "QuorvaneErrors.h"
#include "TestSupport.h"

using testing_support::LocalFtpServer;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// An input over bytes in memory that records the size of every read the operation makes, and can
// fail from a given read on.
class RecordingInput : public QIODevice {
 public:
  // failingRead counts reads from zero: 1 lets the first read succeed and fails the second. The
  // default of -1 matches no count, so such an input never fails.
  explicit RecordingInput(QByteArray data, int failingRead = -1) : data_(std::move(data)), failingRead_(failingRead) {}
  std::vector<qint64> reads;
  // A sequential device has no position to seek to and no length known ahead, so the operation has
  // to read until the input ends.
  bool isSequential() const override { return true; }

 protected:
  // Hands out at most what is left. For 70000 bytes asked for in pieces of 32768 the counts are
  // 32768, 32768, 4464 and then 0, and the closing 0 is recorded like the others.
  qint64 readData(char* destination, qint64 maximum) override {
    // A failed read is not added to reads, so the count stays at failingRead_ and every later read
    // fails too.
    if (static_cast<int>(reads.size()) == failingRead_) {
      setErrorString(QStringLiteral("the disk went away"));
      return -1;
    }
    const qint64 count = std::min(maximum, data_.size() - position_);
    std::memcpy(destination, data_.constData() + position_, static_cast<size_t>(count));
    position_ += count;
    reads.push_back(count);
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 position_ = 0;
  int failingRead_;
};

// Records the delegate's calls in order, and lets a test act inside any of them.
struct FTPRecorder : QFTPSendOperationDelegate {
  QStringList events;
  std::vector<quint64> sent;
  // One entry for each close, empty when the operation ended without an error. Tests check the
  // size first, because a second close would be as wrong as none.
  std::vector<OptionalError> closes;
  // Sticky: one call off the main thread sets it for the rest of the recorder's life.
  bool offMainThread = false;
  // The default does nothing, so note() can call it without a check. A test replaces it to act
  // from inside a delegate call, for instance to cancel.
  std::function<void(QFTPSendOperation&, const QString&)> after = [](QFTPSendOperation&, const QString&) {};

  // The event is recorded before the hook runs. If the hook cancels and that leads straight to
  // another delegate call, the list still shows the calls in the order they came.
  void note(QFTPSendOperation& operation, const QString& event) {
    offMainThread = offMainThread || !MainThread::isMainThread();
    events << event;
    after(operation, event);
  }
  void connectionWillOpen(QFTPSendOperation& operation) override { note(operation, QStringLiteral("willOpen")); }
  void connectionDidOpen(QFTPSendOperation& operation, const OptionalError& error) override {
    note(operation, error ? QStringLiteral("didOpen with error") : QStringLiteral("didOpen"));
  }
  void didSendBytes(QFTPSendOperation& operation, quint64 cumulativeSize) override {
    // Stored before note(), so that a hook acting on this event already finds the new total. The
    // closes below are handled the same way.
    sent.push_back(cumulativeSize);
    note(operation, QStringLiteral("didSendBytes"));
  }
  void connectionDidClose(QFTPSendOperation& operation, const OptionalError& error) override {
    closes.push_back(error);
    note(operation, QStringLiteral("didClose"));
  }
};

// The seed is fixed, so a given size yields the same bytes on every call and in every run, and a
// failure can be repeated. The values cover 0 to 255, zero bytes and line ends included, so a
// transfer that treated the file as text would show up in the comparison.
QByteArray randomBytes(qsizetype size) {
  QRandomGenerator generator(70000);
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
  return bytes;
}

// Everything this test program has logged so far.
QByteArray loggedText() {
  // The log is read afresh from disk at each call. A file that cannot be opened yields an empty
  // array.
  QFile file(QVLog::sharedLog()->logFilePath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes its own copy, so the recorder's list keeps its progress events. Used where the order of
// opening and closing matters and the progress is checked by its totals instead.
QStringList withoutProgress(QStringList events) {
  events.removeAll(QStringLiteral("didSendBytes"));
  return events;
}

// Every ".part" file under the server's home, one a line.
QString partFiles() {
  // Hidden files are included so that a name beginning with a dot is found as well. The result is
  // empty when there are none, and otherwise serves as the failure message of the check.
  QStringList parts;
  QDirIterator files(LocalFtpServer::shared().home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString file = files.next();
    if (file.endsWith(QStringLiteral(".part"))) parts << file;
  }
  return parts.join(QLatin1Char('\n'));
}

class FTPSendOperationTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
  // that is not there. The server's certificate is trusted by default, and a test that wants it
  // untrusted clears the setting itself.
  void SetUp() override {
    LocalFtpServer& server = LocalFtpServer::shared();
    ASSERT_TRUE(server.isRunning()) << "The FTP test server could not be started: " << server.problem().toStdString();
    QFTPSendOperation::setTrustedCertificatesForTesting(server.certificateFile());
  }
  // The server is shared: whatever habit a test gave it goes again.
  void TearDown() override {
    // The storage limit is not among the settings put back here: the test that sets one has to
    // lift it.
    LocalFtpServer::shared().setRenames(LocalFtpServer::Renames::Replace);
    LocalFtpServer::shared().setTLS(LocalFtpServer::TLS::Plain);
    QFTPSendOperation::setTrustedCertificatesForTesting(QString());
  }

  // Gives an operation ready to start except for its input. Passive mode, the delegate and the
  // server can be set again before run(), as several tests do.
  std::shared_ptr<QFTPSendOperation> makeOperation(const QString& path, const QString& user = LocalFtpServer::kUser,
                                                   const QString& password = LocalFtpServer::kPassword) {
    auto operation = std::make_shared<QFTPSendOperation>();
    operation->setServer(LocalFtpServer::shared().server());
    operation->setPath(path);
    operation->setUsername(user);
    operation->setPassword(password);
    operation->setPassive(true);
    // The fixture's recorder collects from every operation made here. A test that runs two and
    // looks at one of them needs a recorder of its own, or their events would mix.
    operation->setDelegate(&recorder);
    return operation;
  }

  // Runs the operation to its end and then everything its transfer posted, so that a late delegate
  // call would show: the operation joins its transfer's thread before it finishes, so whatever that
  // thread posted is queued by then.
  void run(QFTPSendOperation& operation) {
    // The assertions below return from run() alone, not from the test that called it. The test
    // goes on, and its own checks on the closes then report what is missing.
    operation.start();
    ASSERT_TRUE(waitUntil([&] { return operation.isFinished(); }, 30s));
    ASSERT_TRUE(testing_support::waitForPostedWork());
  }

  // The place on the local disk where an upload to this path ends up, so tests look at the stored
  // file directly instead of asking the server over FTP.
  QString remote(const QString& path) const { return LocalFtpServer::shared().home() + QLatin1Char('/') + path; }
  // A missing file and an empty one both give an empty array. Where the difference matters, test
  // for existence too.
  QByteArray remoteBytes(const QString& path) const {
    QFile file(remote(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  FTPRecorder recorder;
};

struct UploadCase {
  const char* name;
  const char* path;
  bool passive;
};

class FTPSendOperationUploadTest : public FTPSendOperationTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(FTPSendOperationUploadTest, SeventyThousandBytesArriveIntactInPiecesOf32768) {
  const UploadCase& upload = GetParam();
  const QString path = QString::fromLatin1(upload.path);
  // The folder has to exist before the upload: a missing one is an error, as the MissingFolder
  // case shows. For a bare file name the path is ".", which is already there.
  ASSERT_TRUE(QDir(LocalFtpServer::shared().home()).mkpath(QFileInfo(path).path()));
  const QByteArray data = randomBytes(70000);
  auto input = std::make_shared<RecordingInput>(data);
  // Without Unbuffered, QIODevice would read ahead in blocks of its own, and the recorded sizes
  // would be the buffer's, not those the operation asked for.
  ASSERT_TRUE(input->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
  auto operation = makeOperation(path);
  operation->setPassive(upload.passive);
  operation->setInputStream(input);

  run(*operation);

  // The message after << is evaluated only when the check fails, which is exactly when there is an
  // error to dereference.
  EXPECT_FALSE(operation->error()) << operation->error()->description.toStdString() << " / "
                                   << operation->error()->failureReason.toStdString();
  EXPECT_EQ(withoutProgress(recorder.events), QStringList({"willOpen", "didOpen", "didClose"}));
  ASSERT_EQ(recorder.closes.size(), 1u);
  EXPECT_FALSE(recorder.closes[0]);
  EXPECT_FALSE(recorder.offMainThread);

  // 70000 is twice 32768 plus 4464. The last read returns 0 and tells the operation that the input
  // has ended.
  EXPECT_EQ(input->reads, std::vector<qint64>({32768, 32768, 4464, 0}));
  // Running totals, not piece sizes: 32768, then 65536, then 70000. The read of 0 bytes brings no
  // report of its own.
  EXPECT_EQ(recorder.sent, std::vector<quint64>({32768, 65536, 70000}));
  EXPECT_EQ(operation->cumulativeSize(), 70000u);
  EXPECT_FALSE(input->isOpen()) << "the operation closes its input when it finishes";
  EXPECT_FALSE(operation->isSending());

  EXPECT_EQ(remoteBytes(path), data);
  EXPECT_FALSE(QFile::exists(remote(path + QStringLiteral(".part")))) << "stored under its own name in the end";
}

// In a URL "#" starts a fragment and "%" an escape, so the name with blanks arrives whole only if
// the operation encodes each of these characters. The case names become part of the test names and
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FTPSendOperationUploadTest,
                         ::testing::Values(UploadCase{"Passive", "passive.bin", true},
                                           UploadCase{"Active", "active.bin", false},
                                           UploadCase{"IntoAFolder", "www/wx/weather.json", true},
                                           // Names as users give them: each character stands for itself.
                                           UploadCase{"IntoAFolderWithBlanks", "My Site/wx 2024/weather 100%#1.json",
                                                      true}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// A server whose disk fills up part-way through the new file: the file that was there stays whole.
class FTPSendOperationBrokenOffTest : public FTPSendOperationTest, public ::testing::WithParamInterface<const char*> {};

// Publishes a small page, then lets a larger upload to the same path fail. The old page must
// survive byte for byte, which rules out writing straight over the published file.
TEST_P(FTPSendOperationBrokenOffTest, LeavesTheFileThatWasThereWhole) {
  const QString path = QString::fromLatin1(GetParam());
  const QByteArray published = "<weather>the last good page</weather>";
  auto first = makeOperation(path);
  first->setInputData(published);
  run(*first);
  ASSERT_FALSE(first->error()) << first->error()->failureReason.toStdString();
  ASSERT_EQ(remoteBytes(path), published);

  // Set only after the first upload has arrived, so that the limit meets the second one alone.
  // 70000 bytes are far more than it allows.
  LocalFtpServer::shared().setStorageLimit(1000);
  // The server is shared by the whole program and an ASSERT leaves the test early. The guard lifts
  // the limit on every way out, so later tests find room again.
  const auto roomAgain = qScopeGuard([] { LocalFtpServer::shared().setStorageLimit(std::nullopt); });
  // Separate from the fixture's recorder, which already holds the close of the first upload.
  FTPRecorder broken;
  auto second = makeOperation(path);
  second->setDelegate(&broken);
  second->setInputData(randomBytes(70000));
  run(*second);

  ASSERT_EQ(broken.closes.size(), 1u);
  ASSERT_TRUE(broken.closes[0]) << "a file the server could not store is not sent";
  EXPECT_EQ(broken.closes[0]->domain, QFTPSendOperation::kErrorDomain);
  EXPECT_EQ(remoteBytes(path), published);
  EXPECT_TRUE(partFiles().isEmpty()) << "the part the disk took is left beside the page: " << partFiles().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, FTPSendOperationBrokenOffTest, ::testing::Values("page.xml", "www/wx/page.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The paths hold dots and slashes, which GoogleTest does not accept in
                           // a test name, so the name comes from the index. A third path would
                           // also be called Subfolder and clash with the second: extend this along
                           // with the values.
                           return std::string(info.index == 0 ? "LoginFolder" : "Subfolder");
                         });

TEST_F(FTPSendOperationTest, AnEmptyInputStoresAnEmptyFileWithoutProgress) {
  auto operation = makeOperation(QStringLiteral("empty.txt"));
  operation->setInputData(QByteArray());

  run(*operation);

  EXPECT_FALSE(operation->error());
  EXPECT_EQ(recorder.events, QStringList({"willOpen", "didOpen", "didClose"}));
  // Existence is asserted first because QFile gives size 0 for a missing file too, and the next
  // check alone would pass without any upload.
  ASSERT_TRUE(QFile::exists(remote(QStringLiteral("empty.txt"))));
  EXPECT_EQ(QFile(remote(QStringLiteral("empty.txt"))).size(), 0);
}

// A server that will not rename onto an existing file (IIS's FTP service by default): every
// upload after the first still replaces the published file, and leaves nothing beside it.
class FTPSendOperationRenameOverTest : public FTPSendOperationTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(FTPSendOperationRenameOverTest, EveryCycleReplacesThePublishedFile) {
  const QString path = QString::fromLatin1(GetParam());
  ASSERT_TRUE(QDir(LocalFtpServer::shared().home()).mkpath(QFileInfo(path).path()));
  // A file left by an earlier run would make the first cycle a replacement. With it gone, cycle 1
  // stores under a free name and cycles 2 and 3 meet an existing file.
  QFile::remove(remote(path));
  LocalFtpServer::shared().setRenames(LocalFtpServer::Renames::RefuseOntoExisting);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The page differs in each cycle by its number and its length: 40000, 80000 and 120000 random
    // bytes become 53336, 106668 and 160000 characters of base64. A page left from the cycle
    // before can therefore not pass for the new one.
    const QByteArray page = "<weather cycle=\"" + QByteArray::number(cycle) + "\">&lt;" +
                            randomBytes(40000 * cycle).toBase64() + "</weather>";
    FTPRecorder local;
    auto operation = makeOperation(path);
    operation->setDelegate(&local);
    operation->setInputData(page);
    run(*operation);
    ASSERT_EQ(local.closes.size(), 1u);
    EXPECT_FALSE(local.closes[0]) << local.closes[0]->failureReason.toStdString();
    // Compared inside EXPECT_TRUE so that a failure does not print two whole pages, as EXPECT_EQ
    // would.
    EXPECT_TRUE(remoteBytes(path) == page) << "the page of the cycle arrives";
    EXPECT_TRUE(partFiles().isEmpty()) << partFiles().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Places, FTPSendOperationRenameOverTest,
                         ::testing::Values("over.xml", "www/wx/over.json", "My Site/wx 2024/weather 100%#1.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Index 0 and 1 have names of their own and every later index is called
                           // Blanks, so a fourth path needs a further branch here to keep the
                           // names distinct.
                           return std::string(info.index == 0   ? "LoginFolder"
                                              : info.index == 1 ? "Subfolder"
                                                                : "Blanks");
                         });

// A server that refuses every rename: the upload fails with the server's words, the published file
// stays as it was, and the stored part does not stay beside it.
TEST_F(FTPSendOperationTest, ARefusedRenameFailsWithTheServersReplyAndLeavesNoPart) {
  const QString path = QStringLiteral("www/wx/refused.xml");
  auto first = makeOperation(path);
  first->setInputData("<weather>published</weather>");
  run(*first);
  ASSERT_FALSE(first->error());

  // Refusal begins only now, since the first upload needs its rename to publish the page that has
  // to survive.
  LocalFtpServer::shared().setRenames(LocalFtpServer::Renames::RefuseAll);
  FTPRecorder refused;
  auto second = makeOperation(path);
  second->setDelegate(&refused);
  second->setInputData("<weather>never published</weather>");
  run(*second);

  ASSERT_EQ(refused.closes.size(), 1u);
  ASSERT_TRUE(refused.closes[0]) << "a file that did not take its name is not sent";
  EXPECT_EQ(refused.closes[0]->code, -21);  // CURLE_QUOTE_ERROR
  // The server's reply is passed on word for word, code included, so the user can read why the
  // file was refused.
  EXPECT_EQ(refused.closes[0]->failureReason, QStringLiteral("550 Access is denied."));
  EXPECT_EQ(remoteBytes(path), "<weather>published</weather>");
  EXPECT_TRUE(partFiles().isEmpty()) << partFiles().toStdString();
}

// Explicit TLS: taken whenever the server offers it, required when the user says so, and the
// certificate checked. The server that requires TLS refuses a login without it, so an upload that
// arrives there sent its login encrypted. The test server protects no data connection (it answers
// "PROT P" with 536): what TLS or nothing means for the files is shown by the user's requirement.
struct TLSCase {
  const char* name;
  LocalFtpServer::TLS server;
  // The user's demand, independent of the server's own: a server can require TLS while this is
  // false, and the upload must still succeed by taking the offer.
  bool required;
  // False withdraws the test certificate from the trusted ones before the upload.
  bool trusted;
  bool passive;
  int expectedCode;            // 0 for an upload that arrives; else the negated curl result
  const char* expectedReason;  // a part of the failure's reason
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// Without it, the struct would appear as a dump of its bytes.
void PrintTo(const TLSCase& tls, std::ostream* out) {
  *out << tls.name;
}

class FTPSendOperationTLSTest : public FTPSendOperationTest, public ::testing::WithParamInterface<TLSCase> {};

TEST_P(FTPSendOperationTLSTest, GoesEncryptedWhereItCanAndSaysWhyWhereItCannot) {
  const TLSCase& tls = GetParam();
  LocalFtpServer::shared().setTLS(tls.server);
  if (!tls.trusted) QFTPSendOperation::setTrustedCertificatesForTesting(QString());
  const QString path = QStringLiteral("www/wx/tls-%1.xml").arg(QString::fromLatin1(tls.name));
  // The path is the same in every run, and the failing cases end by checking that no file exists
  // there.
  QFile::remove(remote(path));
  // 70000 bytes become 93336 characters of base64, 93355 with the tags, so the page is longer than
  // a single piece of 32768.
  const QByteArray page = "<weather>" + randomBytes(70000).toBase64() + "</weather>";
  auto operation = makeOperation(path);
  operation->setRequiresTLS(tls.required);
  operation->setPassive(tls.passive);
  operation->setInputData(page);

  run(*operation);

  ASSERT_EQ(recorder.closes.size(), 1u);
  // Taken once, with an empty text when there is no error, so both branches can print it without
  // dereferencing an empty close.
  const std::string reason = recorder.closes[0] ? recorder.closes[0]->failureReason.toStdString() : std::string();
  if (tls.expectedCode == 0) {
    EXPECT_FALSE(recorder.closes[0]) << reason;
    EXPECT_TRUE(remoteBytes(path) == page) << "the page arrives";
    // The checks below are for uploads that must fail. The successful cases carry no expected
    // reason.
    return;
  }
  ASSERT_TRUE(recorder.closes[0]);
  EXPECT_EQ(recorder.closes[0]->code, tls.expectedCode);
  EXPECT_TRUE(recorder.closes[0]->failureReason.contains(QString::fromLatin1(tls.expectedReason))) << reason;
  EXPECT_TRUE(recorder.sent.empty()) << "no byte of the page goes out";
  EXPECT_FALSE(QFile::exists(remote(path)));
}

// Two rows show the limits of falling back. OfferedPassive arrives although the server refuses to
// protect the data connection, because the user did not insist. AnUntrustedCertificate fails
// although TLS was not required: a bad certificate does not lead to a second try in the clear.
INSTANTIATE_TEST_SUITE_P(
    Servers, FTPSendOperationTLSTest,
    ::testing::Values(TLSCase{"PlainServer", LocalFtpServer::TLS::Plain, false, true, true, 0, nullptr},
                      TLSCase{"OfferedPassive", LocalFtpServer::TLS::Offered, false, true, true, 0, nullptr},
                      TLSCase{"RequiredPassive", LocalFtpServer::TLS::Required, false, true, true, 0, nullptr},
                      TLSCase{"RequiredActive", LocalFtpServer::TLS::Required, false, true, false, 0, nullptr},
                      // CURLE_USE_SSL_FAILED: "TLS or nothing" sends no file in the clear either.
                      TLSCase{"RequiredByTheUserOfAServerWithPlainData", LocalFtpServer::TLS::Offered, true, true, true,
                              -64, "536 Requested PROT level not supported by mechanism."},
                      // CURLE_USE_SSL_FAILED: the login is never sent in the clear.
                      TLSCase{"RequiredByTheUserOfAPlainServer", LocalFtpServer::TLS::Plain, true, true, true, -64,
                              "The server offers no TLS (it answered \"500 Command \"AUTH\" not understood.\")."},
                      // CURLE_PEER_FAILED_VERIFICATION: a certificate no one vouches for is not talked to.
                      TLSCase{"AnUntrustedCertificate", LocalFtpServer::TLS::Offered, false, false, true, -60,
                              "certificate"}),
    [](const ::testing::TestParamInfo<TLSCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* path;
  QString user;
  QString password;
  int expectedCode;  // the negated curl result
};

class FTPSendOperationRefusalTest : public FTPSendOperationTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FTPSendOperationRefusalTest, IsAnErrorThatStoresNothingAndShowsNoPassword) {
  const RefusalCase& refusal = GetParam();
  const QString path = QString::fromLatin1(refusal.path);
  auto operation = makeOperation(path, refusal.user, refusal.password);
  operation->setInputData("<weather/>");

  run(*operation);

  ASSERT_EQ(recorder.closes.size(), 1u);
  const OptionalError& error = recorder.closes[0];
  ASSERT_TRUE(error) << "a refused upload must not be reported as sent";
  EXPECT_EQ(error->domain, QFTPSendOperation::kErrorDomain);
  EXPECT_EQ(error->code, refusal.expectedCode);
  // Only the first and the last event are fixed here. What comes between them may depend on how
  // far the server let the operation get before refusing.
  EXPECT_EQ(recorder.events.first(), QStringLiteral("willOpen"));
  EXPECT_EQ(recorder.events.last(), QStringLiteral("didClose"));
  EXPECT_TRUE(recorder.sent.empty());
  // All three texts can reach a user, so the password must be absent from each of them.
  for (const QString& text : {error->description, error->failureReason, error->recoverySuggestion})
    EXPECT_FALSE(text.contains(refusal.password)) << text.toStdString();
  // The log holds everything since the program began, so this also catches a password written
  // during an earlier test.
  EXPECT_FALSE(loggedText().contains(refusal.password.toUtf8()));
  EXPECT_FALSE(QFile::exists(remote(path)));
}

// Each row fails at a different stage: at the login, at storing with an account that may only
// read, and at entering a folder that this test leaves uncreated.
INSTANTIATE_TEST_SUITE_P(Refusals, FTPSendOperationRefusalTest,
                         ::testing::Values(RefusalCase{"WrongPassword", "denied.xml", LocalFtpServer::kUser,
                                                       QStringLiteral("not-the-password"), -67},  // login denied
                                           RefusalCase{"ReadOnlyAccount", "readonly.xml", LocalFtpServer::kReader,
                                                       LocalFtpServer::kReaderPassword, -25},  // upload failed
                                           RefusalCase{"MissingFolder", "no/such/folder.xml", LocalFtpServer::kUser,
                                                       LocalFtpServer::kPassword, -9}),  // remote access denied
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

struct CancelCase {
  const char* name;
  const char* cancelAt;
};

class FTPSendOperationCancelTest : public FTPSendOperationTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(FTPSendOperationCancelTest, EndsWithTheCancelledErrorAndOneClose) {
  const QString cancelAt = QString::fromLatin1(GetParam().cancelAt);
  auto operation = makeOperation(QStringLiteral("cancelled.bin"));
  // 8 MiB is 256 pieces of 32768 bytes, so a cancel at the first progress report comes while
  // nearly all of the file is still to be sent.
  operation->setInputData(randomBytes(8 * 1024 * 1024));
  // The cancel comes from inside the delegate's call, so the operation must bear being cancelled
  // while it is still notifying. The hook runs at every matching event and may therefore cancel
  // more than once, yet only one close is allowed.
  recorder.after = [&](QFTPSendOperation& op, const QString& event) {
    if (event == cancelAt) op.cancel();
  };

  // A second close must not come: run() has let everything the transfer posted run.
  run(*operation);

  ASSERT_EQ(recorder.closes.size(), 1u);
  ASSERT_TRUE(recorder.closes[0]);
  EXPECT_EQ(recorder.closes[0]->domain, QStringLiteral("NSCocoaErrorDomain"));
  // The value of NSUserCancelledError in Cocoa's error domain.
  EXPECT_EQ(recorder.closes[0]->code, 3072);
  EXPECT_EQ(recorder.events.last(), QStringLiteral("didClose")) << "nothing may follow the close";
  EXPECT_FALSE(operation->isSending());
}

INSTANTIATE_TEST_SUITE_P(Moments, FTPSendOperationCancelTest,
                         ::testing::Values(CancelCase{"BeforeConnecting", "willOpen"},
                                           CancelCase{"WhileSending", "didSendBytes"}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(FTPSendOperationTest, AnOperationCancelledInTheQueueClosesWithoutOpeningAndTheNextOneRuns) {
  // The queue is built with 1 so that the second operation waits behind the first and can be
  // cancelled before its turn.
  RunLoopOperationQueue queue(1);
  FTPRecorder cancelledRecorder;
  auto first = makeOperation(QStringLiteral("first.txt"));
  first->setInputData("first");
  auto cancelled = makeOperation(QStringLiteral("never.txt"));
  cancelled->setDelegate(&cancelledRecorder);
  cancelled->setInputData("never");
  auto last = makeOperation(QStringLiteral("last.txt"));
  last->setInputData("last");
  for (const auto& operation : {first, cancelled, last}) queue.addOperation(operation);

  // Cancelled before waitUntil() lets the event loop run. The queue must still drop the operation
  // and go on to the last one, or the count below would never reach 0.
  cancelled->cancel();
  ASSERT_TRUE(waitUntil([&] { return queue.operationCount() == 0; }, 30s));

  // An operation that never began to connect reports no willOpen, but its delegate still learns of
  // the end through one didClose.
  EXPECT_EQ(cancelledRecorder.events, QStringList({"didClose"}));
  EXPECT_TRUE(RunLoopOperation::isCancelledError(cancelled->error()));
  EXPECT_FALSE(first->error());
  EXPECT_FALSE(last->error());
  EXPECT_EQ(remoteBytes(QStringLiteral("last.txt")), "last");
  EXPECT_FALSE(QFile::exists(remote(QStringLiteral("never.txt"))));
}

TEST_F(FTPSendOperationTest, AnAddressThatCannotBeFormedGivesMalformedURLAlone) {
  const std::vector<std::pair<QString, QString>> addresses = {
      {QStringLiteral("ftp.example .com"), QStringLiteral("weather.xml")},
      {QStringLiteral(""), QStringLiteral("weather.xml")},
      // A login inside the server text would travel in the address; the login fields carry it.
      {QStringLiteral("weather:hunter2@127.0.0.1"), QStringLiteral("weather.xml")},
      // A line end would end the FTP command that carries the name.
      {LocalFtpServer::shared().server(), QStringLiteral("www/weather.xml\r\nDELE index.html")},
      {LocalFtpServer::shared().server(), QStringLiteral("www\n/weather.xml")},
  };
  // Each address gets a new recorder, because the check compares the complete list of events and
  // one close carried over would break it.
  for (const auto& [server, path] : addresses) {
    FTPRecorder local;
    auto operation = makeOperation(path);
    operation->setServer(server);
    operation->setDelegate(&local);
    operation->setInputData("<weather/>");
    run(*operation);
    ASSERT_EQ(local.closes.size(), 1u) << server.toStdString();
    // The address is judged before anything is opened: had the operation begun to connect,
    // willOpen would stand ahead of the close.
    EXPECT_EQ(local.events, QStringList({"didClose"})) << server.toStdString();
    EXPECT_EQ(local.closes[0], QuorvaneErrors::malformedURL()) << server.toStdString();
  }
  // The login written into the server text must not reach the log by way of a message about the
  // bad address.
  EXPECT_FALSE(loggedText().contains("hunter2"));
}

TEST_F(FTPSendOperationTest, AnInputThatFailsToReadEndsWithItsError) {
  // The first read delivers 32768 of the 70000 bytes and the second fails, so the error strikes in
  // the middle of a transfer, not at its start.
  auto input = std::make_shared<RecordingInput>(randomBytes(70000), 1);
  ASSERT_TRUE(input->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
  auto operation = makeOperation(QStringLiteral("unreadable.bin"));
  operation->setInputStream(input);

  run(*operation);

  ASSERT_EQ(recorder.closes.size(), 1u);
  ASSERT_TRUE(recorder.closes[0]);
  EXPECT_EQ(recorder.closes[0]->code, QFTPSendOperation::kInputUnreadable);
  // The device's own errorString() comes through as the reason, which tells a failing disk from a
  // failing server.
  EXPECT_EQ(recorder.closes[0]->failureReason, QStringLiteral("the disk went away"));
}

// Not the FTP server: a listener that accepts and never says a word.
TEST(FTPSendOperationStallTest, AServerThatNeverAnswersTimesOut) {
  QTcpServer silent;
  // Port 0 lets the system choose a free one. It also completes the TCP connection for a listening
  // socket by itself, so connecting succeeds and it is the server's greeting that never comes.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  FTPRecorder recorder;
  // Declared after the recorder and therefore destroyed before it, so the delegate is still alive
  // for as long as the operation exists.
  QFTPSendOperation operation;
  operation.setServer(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
  operation.setPath(QStringLiteral("weather.xml"));
  operation.setUsername(LocalFtpServer::kUser);
  operation.setPassword(LocalFtpServer::kPassword);
  // Both limits are kept small so that the timeout falls within the 30 seconds the test waits
  // below.
  operation.setConnectTimeout(1);
  operation.setStallTimeout(1);
  operation.setInputData("<weather/>");
  operation.setDelegate(&recorder);

  operation.start();
  ASSERT_TRUE(waitUntil([&] { return operation.isFinished(); }, 30s));

  ASSERT_EQ(recorder.closes.size(), 1u);
  ASSERT_TRUE(recorder.closes[0]);
  EXPECT_EQ(recorder.closes[0]->code, -28);  // CURLE_OPERATION_TIMEDOUT
}

}  // namespace
