#include "QFTPSendOperation.h"

#include <curl/curl.h>

#include <QBuffer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "QVLog.h"
#include "QuorvaneErrors.h"

namespace {

constexpr const char* kLogTag = "QFTPSendOperation";
// What a file is stored as until the server has all of it.
const QString kTemporarySuffix = QStringLiteral(".part");
// Where the file that was there waits while the new one takes its name, on a server that will not
// rename onto an existing file.
const QString kPreviousSuffix = QStringLiteral(".previous");

void initialiseCurlOnce() {
  // curl_global_init is not safe to race with other curl calls; every transfer is created on the
  // main thread after this has run.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long milliseconds(double seconds) {
  return static_cast<long>(std::ceil(seconds * 1000.0));
}

// The certificates a test's own server is trusted by, instead of the system's store.
QByteArray& testingCertificateFile() {
  static QByteArray path;
  return path;
}

// The reply code of one line the server sent, when the line ends a reply ("550 No such file"; a
// "230-" line continues one); 0 for any other line.
int finalReplyCode(const QByteArray& line) {
  if (line.size() < 4 || line.at(3) != ' ') return 0;
  bool number = false;
  const int code = line.left(3).toInt(&number);
  return number && code >= 100 && code < 600 ? code : 0;
}

// "ftp://<server>/<path>", or an invalid URL when the texts cannot form one. The path is a
// folder and file name as the user typed it: every character stands for itself, so a blank, a
// "%" or a "#" in a folder's name is encoded (and decoded again by the FTP client). A control
// character would end the FTP command the name travels in, so it makes no address. The server
// text goes into the address as it is: a blank or control character in it makes none (as it
// always has for this operation); user information, a path, a query or a fragment would send the
// file elsewhere than the caller meant, or put a login into the address, so they make none either.
QUrl ftpAddress(const QString& server, const QString& path) {
  for (const QChar c : server) {
    if (c.isSpace() || c.category() == QChar::Other_Control) return {};
  }
  for (const QChar c : path) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return {};
  }
  QUrl url(QStringLiteral("ftp://%1/").arg(server), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
      url.path() != QLatin1String("/"))
    return {};
  url.setPath(QLatin1Char('/') + path, QUrl::DecodedMode);
  if (!url.isValid()) return {};
  return url;
}

}  // namespace

// What the worker thread owns while a file goes out. The operation's thread creates it, starts the
// worker and, once the worker has been told to stop and has been joined, destroys it.
struct QFTPSendOperation::Transfer {
  QFTPSendOperation* owner = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The commands that move the stored file onto its name once the transfer has succeeded. For a
  // server that refuses to rename onto an existing file (IIS's FTP service by default): the ones
  // that move the old file aside, and (after `rename` again onto the freed name) remove the old
  // one or, when that second move fails, put it back. The one that removes the stored file when
  // it cannot take its name.
  curl_slist* rename = nullptr;
  curl_slist* moveOldAside = nullptr;
  curl_slist* removeOld = nullptr;
  curl_slist* restoreOld = nullptr;
  curl_slist* removePart = nullptr;
  // The address of the file's folder, for the commands that follow the transfer.
  QByteArray folderAddress;
  // The handle of the commands under way after the transfer; curl's copy of the transfer's own.
  CURL* followUp = nullptr;
  bool added = false;
  std::shared_ptr<QIODevice> input;
  std::thread worker;
  std::atomic<bool> stop{false};

  // The worker's alone while it runs.
  std::array<char, kChunkSize> buffer{};
  qint64 bufferOffset = 0;
  qint64 bufferLimit = 0;
  quint64 cumulativeSize = 0;
  bool opened = false;

  // The server's replies as they come (the worker's alone while it runs): a refusal (4xx or 5xx)
  // in full until a later reply accepts something, and the reply to the command before it.
  int lastReplyCode = 0;
  int codeBeforeRefusal = 0;
  QByteArray refusal;

  // Written by the worker before it posts the end; read on the operation's thread afterwards.
  CURLcode result = CURLE_OK;
  CURLMcode multiResult = CURLM_OK;
  bool inputFailed = false;
  QString inputError;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (multi && easy && added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (multi && followUp) curl_multi_remove_handle(multi, followUp);
    if (followUp) curl_easy_cleanup(followUp);
    for (curl_slist* list : {rename, moveOldAside, removeOld, restoreOld, removePart})
      if (list) curl_slist_free_all(list);
  }

  // Appends the commands to `list`; false when memory ran out.
  static bool appendCommands(curl_slist*& list, std::initializer_list<QByteArray> commands) {
    for (const QByteArray& command : commands) {
      curl_slist* extended = curl_slist_append(list, command.constData());
      if (!extended) return false;
      list = extended;
    }
    return true;
  }

  // curl hands every line the server sends on the control connection here.
  static size_t reply(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    const int code = finalReplyCode(line);
    // 221 answers the QUIT that ends every connection, whatever happened before it.
    if (code == 0 || code == 221) return length;
    if (code >= 400) {
      transfer->refusal = line.left(512);
      transfer->codeBeforeRefusal = transfer->lastReplyCode;
    } else {
      transfer->refusal.clear();
    }
    transfer->lastReplyCode = code;
    return length;
  }

  template <typename Call>
  void post(Call call) {
    QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
  }

  // curl asks for bytes to send: hand out the rest of the current piece, reading the next piece
  // only when this one is used up.
  static size_t read(char* destination, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->stop.load()) return CURL_READFUNC_ABORT;
    QFTPSendOperation* owner = transfer->owner;
    if (!transfer->opened) {
      // curl asks for data once the login and the store command have been accepted.
      transfer->opened = true;
      transfer->post([owner, transfer] { owner->transferDidOpen(transfer); });
    }
    if (transfer->bufferOffset == transfer->bufferLimit) {
      const qint64 got = transfer->input->read(transfer->buffer.data(), kChunkSize);
      if (got < 0) {
        transfer->inputFailed = true;
        transfer->inputError = transfer->input->errorString();
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) return 0;  // end of the input; curl now waits for the server's confirmation
      transfer->bufferOffset = 0;
      transfer->bufferLimit = got;
    }
    const qint64 wanted = static_cast<qint64>(size * count);
    const qint64 handed = std::min(wanted, transfer->bufferLimit - transfer->bufferOffset);
    std::memcpy(destination, transfer->buffer.data() + transfer->bufferOffset, static_cast<size_t>(handed));
    transfer->bufferOffset += handed;
    transfer->cumulativeSize += static_cast<quint64>(handed);
    const quint64 sent = transfer->cumulativeSize;
    transfer->post([owner, transfer, sent] { owner->transferDidSend(transfer, sent); });
    return static_cast<size_t>(handed);
  }

  // Runs the handle in the multi handle to its end; false when the operation is finishing.
  bool perform(CURLcode& outcome) {
    int running = 1;
    while (!stop.load()) {
      multiResult = curl_multi_perform(multi, &running);
      if (multiResult != CURLM_OK || running == 0) break;
      multiResult = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (multiResult != CURLM_OK) break;
    }
    if (stop.load()) return false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) outcome = message->data.result;
    }
    return multiResult == CURLM_OK;
  }

  // Sends `commands` in the file's folder on a connection of their own, after the transfer.
  bool sendCommands(curl_slist* commands, CURLcode& outcome) {
    CURL* current = followUp ? followUp : easy;
    curl_multi_remove_handle(multi, current);
    if (followUp) {
      curl_easy_cleanup(followUp);
      followUp = nullptr;
    } else {
      added = false;
    }
    // The copy keeps the login, the time limits, the TLS and the reply reader of the transfer.
    followUp = curl_easy_duphandle(easy);
    outcome = CURLE_FAILED_INIT;
    const bool ready = followUp && curl_easy_setopt(followUp, CURLOPT_URL, folderAddress.constData()) == CURLE_OK &&
                       curl_easy_setopt(followUp, CURLOPT_UPLOAD, 0L) == CURLE_OK &&
                       curl_easy_setopt(followUp, CURLOPT_NOBODY, 1L) == CURLE_OK &&
                       curl_easy_setopt(followUp, CURLOPT_POSTQUOTE, commands) == CURLE_OK &&
                       curl_multi_add_handle(multi, followUp) == CURLM_OK;
    if (!ready) return true;
    outcome = CURLE_OK;
    return perform(outcome);
  }

  void run() {
    if (!perform(result)) return;  // the operation is finishing already and wants no report
    // The file is stored under its temporary name, and the rename onto its own name was refused
    // once the server had accepted the first half: a server that will not replace a file by a
    // rename. The old file is moved aside and the new one takes the freed name; a server that
    // refuses renames altogether refuses the first move, and the old file stays where it was.
    if (result == CURLE_QUOTE_ERROR && moveOldAside && codeBeforeRefusal == 350) {
      const QByteArray renameRefusal = refusal;
      CURLcode movedAside = CURLE_OK;
      if (!sendCommands(moveOldAside, movedAside)) return;
      if (movedAside == CURLE_OK) {
        if (!sendCommands(rename, result)) return;
        CURLcode ignored = CURLE_OK;
        if (!sendCommands(result == CURLE_OK ? removeOld : restoreOld, ignored)) return;
      }
      if (result != CURLE_OK && (movedAside == CURLE_OK || refusal.isEmpty())) refusal = renameRefusal;
    }
    // Whatever kept the stored file from its name once the server had taken the store (a refused
    // rename, a disk that filled up, an input that failed to read, a data connection that broke
    // or that curl could not finish, as Debian 12's libcurl cannot an active one under TLS), it is
    // not left beside it.
    const bool partStored = result == CURLE_QUOTE_ERROR || (opened && result != CURLE_OK);
    if (partStored && removePart) {
      const QByteArray cause = refusal;
      const std::string curlText = errorText;
      CURLcode removed = CURLE_OK;
      if (!sendCommands(removePart, removed)) return;
      refusal = cause;
      std::snprintf(errorText, sizeof errorText, "%s", curlText.c_str());
    }
    QFTPSendOperation* operation = owner;
    post([operation, self = this] { operation->transferDidEnd(self); });
  }
};

QFTPSendOperation::QFTPSendOperation(QObject* parent) : RunLoopOperation(parent) {}

QFTPSendOperation::~QFTPSendOperation() {
  stopTransfer();
  username_.clear();
  password_.clear();
  path_.clear();
}

void QFTPSendOperation::setInputData(const QByteArray& data) {
  auto buffer = std::make_shared<QBuffer>();
  buffer->setData(data);
  input_ = std::move(buffer);
}

void QFTPSendOperation::operationDidStart() {
  const QUrl url = ftpAddress(server_, path_);
  if (!url.isValid()) {
    // Only the host part of the server text: a login typed into it must not reach the log.
    QVLog::log(QVLog::kDebug,
               QStringLiteral("No FTP address can be formed from the server \"%1\" and the path \"%2\"")
                   .arg(server_.section(QLatin1Char('@'), -1), path_),
               kLogTag);
    finishWithError(QuorvaneErrors::malformedURL());
    return;
  }
  logAddress_ = url.toString();
  // The file goes up under a temporary name beside its place and takes its own name only once the
  // server has confirmed all of it, so that a transfer that breaks off part-way leaves the file
  // that was there whole (a web page reading weather.xml never sees half of one).
  const QString fileName = url.fileName(QUrl::FullyDecoded);
  const QUrl storeURL = fileName.isEmpty() ? url : ftpAddress(server_, path_ + kTemporarySuffix);

  QPointer<QFTPSendOperation> alive(this);
  if (delegate_) delegate_->connectionWillOpen(*this);
  if (!alive || !isExecuting() || isCancelled()) return;  // a cancel finishes us on the next turn

  initialiseCurlOnce();
  auto transfer = std::make_unique<Transfer>();
  transfer->owner = this;
  transfer->easy = curl_easy_init();
  transfer->multi = curl_multi_init();
  bool created = transfer->easy && transfer->multi && configureTransfer(transfer.get(), url, storeURL);
  if (created) {
    created = curl_multi_add_handle(transfer->multi, transfer->easy) == CURLM_OK;
    transfer->added = created;
  }
  if (!created) {
    QVLog::log(QVLog::kDebug, QStringLiteral("No FTP transfer could be created for %1").arg(logAddress_), kLogTag);
    finishWithError(QuorvaneErrors::failedToConnect());
    return;
  }
  transfer_ = std::move(transfer);
  startTransfer();
}

bool QFTPSendOperation::configureTransfer(Transfer* transfer, const QUrl& url, const QUrl& storeURL) const {
  CURL* easy = transfer->easy;
  const QByteArray address = storeURL.toString(QUrl::FullyEncoded).toUtf8();
  bool created =
      curl_easy_setopt(easy, CURLOPT_URL, address.constData()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::read) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_READDATA, transfer) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // curl asks for a whole piece at a time, so progress moves in steps of kChunkSize.
      curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kChunkSize)) == CURLE_OK &&
      // One connection per file: nothing stays open once the operation has finished.
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::reply) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer) == CURLE_OK &&
      // TLS whenever the server offers it ("AUTH TLS", RFC 4217), for the login and the
      // data alike; with requiresTLS, a server that offers none gets neither. The
      // certificate is checked against the system's store, as everywhere.
      curl_easy_setopt(easy, CURLOPT_USE_SSL, requiresTLS_ ? long(CURLUSESSL_ALL) : long(CURLUSESSL_TRY)) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS)) == CURLE_OK &&
      // A data connection resumes the login's TLS session: servers demand it (vsftpd by
      // default), so that no one else can connect to the data port first.
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 1L) == CURLE_OK;
  if (created && !testingCertificateFile().isEmpty())
    created = curl_easy_setopt(easy, CURLOPT_CAINFO, testingCertificateFile().constData()) == CURLE_OK;
  if (created && storeURL != url) created = setRenameCommands(transfer, url);
  return created && setLoginAndLimits(easy);
}

bool QFTPSendOperation::setRenameCommands(Transfer* transfer, const QUrl& url) {
  CURL* easy = transfer->easy;
  const QString fileName = url.fileName(QUrl::FullyDecoded);
  // Sent in the file's folder after the server confirmed the transfer, and only then.
  const QByteArray part = (fileName + kTemporarySuffix).toUtf8();
  const QByteArray name = fileName.toUtf8();
  const QByteArray aside = (fileName + kPreviousSuffix).toUtf8();
  transfer->folderAddress = url.adjusted(QUrl::RemoveFilename).toString(QUrl::FullyEncoded).toUtf8();
  return Transfer::appendCommands(transfer->rename, {"RNFR " + part, "RNTO " + name}) &&
         // "*": a name left aside by an earlier cycle may or may not be there.
         Transfer::appendCommands(transfer->moveOldAside, {"*DELE " + aside, "RNFR " + name, "RNTO " + aside}) &&
         Transfer::appendCommands(transfer->removeOld, {"DELE " + aside}) &&
         Transfer::appendCommands(transfer->restoreOld, {"RNFR " + aside, "RNTO " + name}) &&
         Transfer::appendCommands(transfer->removePart, {"DELE " + part}) &&
         curl_easy_setopt(easy, CURLOPT_POSTQUOTE, transfer->rename) == CURLE_OK;
}

bool QFTPSendOperation::setLoginAndLimits(void* easy) const {
  bool created = true;
  if (!username_.isEmpty()) {
    const QByteArray user = username_.toUtf8();
    const QByteArray secret = password_.toUtf8();
    created = curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PASSWORD, secret.constData()) == CURLE_OK;
  }
  // "-": the data connection listens on the address the control connection uses.
  if (created && !passive_) created = curl_easy_setopt(easy, CURLOPT_FTPPORT, "-") == CURLE_OK;
  if (created && connectTimeoutSeconds_ > 0) {
    created = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(connectTimeoutSeconds_)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, milliseconds(connectTimeoutSeconds_)) == CURLE_OK;
  }
  if (created && stallTimeoutSeconds_ > 0) {
    const long seconds = std::max(1L, static_cast<long>(std::ceil(stallTimeoutSeconds_)));
    created = curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
  }
  return created;
}

void QFTPSendOperation::startTransfer() {
  if (!input_ || (!input_->isOpen() && !input_->open(QIODevice::ReadOnly)) || !input_->isReadable()) {
    const QString reason = input_ ? input_->errorString() : QStringLiteral("No input was given.");
    finishWithError(
        Error(kErrorDomain, kInputUnreadable, QStringLiteral("The data to upload could not be read."), reason));
    return;
  }
  transfer_->input = input_;

  try {
    transfer_->worker = std::thread([transfer = transfer_.get()] { transfer->run(); });
  } catch (const std::system_error&) {
    finishWithError(QuorvaneErrors::failedToConnect());
  }
}

void QFTPSendOperation::setTrustedCertificatesForTesting(const QString& path) {
  testingCertificateFile() = QFile::encodeName(path);
}

void QFTPSendOperation::transferDidOpen(const Transfer* transfer) {
  if (transfer_.get() != transfer || !isExecuting()) return;
  if (delegate_) delegate_->connectionDidOpen(*this, std::nullopt);
}

void QFTPSendOperation::transferDidSend(const Transfer* transfer, quint64 cumulativeSize) {
  if (transfer_.get() != transfer || !isExecuting()) return;
  cumulativeSize_ = cumulativeSize;
  if (delegate_) delegate_->didSendBytes(*this, cumulativeSize);
}

void QFTPSendOperation::transferDidEnd(const Transfer* transfer) {
  if (transfer_.get() != transfer || !isExecuting()) return;
  OptionalError outcome;
  if (transfer->inputFailed) {
    outcome = Error(kErrorDomain, kInputUnreadable, QStringLiteral("The data to upload could not be read."),
                    transfer->inputError);
  } else if (transfer->multiResult != CURLM_OK) {
    outcome = Error(kErrorDomain, -static_cast<int>(CURLE_FAILED_INIT),
                    QString::fromUtf8(curl_multi_strerror(transfer->multiResult)));
  } else if (transfer->result != CURLE_OK) {
    // The server's own words when it refused something ("550 Cannot create a file when that file
    // already exists."), else curl's detail. A server may echo what it was sent, and a login
    // must not reach a status or a log.
    QString reason =
        QString::fromUtf8(transfer->refusal.isEmpty() ? QByteArray(transfer->errorText) : transfer->refusal).trimmed();
    for (QChar& c : reason)
      if (!c.isPrint()) c = QLatin1Char(' ');
    if (!password_.isEmpty()) reason.replace(password_, QStringLiteral("••••"));
    if (transfer->result == CURLE_USE_SSL_FAILED) {
      reason = transfer->refusal.isEmpty()
                   ? QStringLiteral("The server offers no TLS.")
                   : QStringLiteral("The server offers no TLS (it answered \"%1\").").arg(reason);
    }
    outcome = Error(kErrorDomain, -static_cast<int>(transfer->result),
                    QString::fromUtf8(curl_easy_strerror(transfer->result)), reason);
  }
  if (outcome) {
    QVLog::log(QVLog::kDebug,
               QStringLiteral("FTP upload to %1 failed: %2 %3")
                   .arg(logAddress_, outcome->description, outcome->failureReason)
                   .trimmed(),
               kLogTag);
  }
  finishWithError(outcome);
}

void QFTPSendOperation::stopTransfer() {
  if (!transfer_) return;
  transfer_->stop = true;
  if (transfer_->multi) curl_multi_wakeup(transfer_->multi);
  // Woken, the worker leaves at once; afterwards nothing else reads the input or the handles.
  if (transfer_->worker.joinable()) transfer_->worker.join();
  transfer_.reset();
}

void QFTPSendOperation::operationWillFinish() {
  stopTransfer();
  if (input_) {
    if (input_->isOpen()) input_->close();
    input_.reset();
  }
  if (!delegate_) return;
  // A copy: the delegate may release the operation while it handles the outcome.
  const OptionalError outcome = error();
  delegate_->connectionDidClose(*this, outcome);
}
