#include "CXSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <unistd.h>

#include "QVLog.h"
#include "TimerClock.h"

namespace {
const char* const kComponent = "CXAppController";
constexpr qint64 kMaxMessageBytes = 1 << 20;
}  // namespace

CXSingleInstance::CXSingleInstance(const QString& socketPath, QObject* parent)
    : QObject(parent), socketPath_(socketPath.isEmpty() ? defaultSocketPath() : socketPath) {}

CXSingleInstance::~CXSingleInstance() {
  if (server_) server_->close();
}

QString CXSingleInstance::defaultSocketPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QStringLiteral("%1/cirrolux-%2.socket").arg(folder).arg(::getuid());
}

bool CXSingleInstance::forwardToRunningInstance(const QStringList& paths, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QJsonArray list;
  for (const QString& path : paths) list.append(QFileInfo(path).absoluteFilePath());
  socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    answer += socket.readAll();
  }
  return answer.startsWith("OK");
}

bool CXSingleInstance::listen() {
  if (server_ && server_->isListening()) return true;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    // Nobody answered on it (forwardToRunningInstance came first), so the file is a leftover.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
      QVLog::log(QVLog::kError,
                 QStringLiteral("Cannot listen for later starts on %1: %2").arg(socketPath_, server_->errorString()),
                 kComponent);
      server_.reset();
      return false;
    }
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &CXSingleInstance::acceptConnection);
  return true;
}

bool CXSingleInstance::isListening() const { return server_ && server_->isListening(); }

int CXSingleInstance::openConnectionCount() const {
  if (!server_) return 0;
  int count = 0;
  for (const QLocalSocket* socket : server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly))
    if (socket->state() != QLocalSocket::UnconnectedState && !socket->property("cxAnswered").toBool()) ++count;
  return count;
}

void CXSingleInstance::acceptConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QPointer<QLocalSocket> guarded(socket);
    // A start that never finishes its message would hold the connection for ever.
    auto* deadline = new ClockTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &ClockTimer::timeout, socket, [guarded] {
      if (!guarded) return;
      QVLog::log(QVLog::kWarning, QStringLiteral("A later start sent no complete message in time"), kComponent);
      guarded->abort();
      guarded->deleteLater();
    });
    deadline->start(messageTimeoutMs_);
    connect(socket, &QLocalSocket::readyRead, this, [this, guarded, deadline] {
      if (!guarded || guarded->property("cxAnswered").toBool()) return;
      QByteArray buffer = guarded->property("cxBuffer").toByteArray() + guarded->readAll();
      if (buffer.size() > kMaxMessageBytes) {
        QVLog::log(QVLog::kWarning, QStringLiteral("A later start sent too long a message"), kComponent);
        guarded->abort();
        return;
      }
      const qsizetype end = buffer.indexOf('\n');
      if (end < 0) {
        guarded->setProperty("cxBuffer", buffer);
        return;
      }
      QJsonParseError error;
      const QJsonDocument document = QJsonDocument::fromJson(buffer.left(end), &error);
      QStringList paths;
      if (document.isArray()) {
        for (const QJsonValue& value : document.array())
          if (value.isString() && QDir::isAbsolutePath(value.toString())) paths.append(value.toString());
      } else {
        QVLog::log(QVLog::kWarning, QStringLiteral("A later start sent no list of paths"), kComponent);
      }
      deadline->stop();
      guarded->setProperty("cxAnswered", true);
      guarded->write("OK\n");
      guarded->flush();
      guarded->disconnectFromServer();
      emit pathsReceived(paths);
    });
  }
}
