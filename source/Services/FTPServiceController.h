#pragma once
// FTP upload: the site's current readings, as the agent's version 1 XML and JSON documents, go to
// an FTP server of the user's choice as "weather.xml" and "weather.json". Settings: the server,
// the folder on it, the user name, the password (kept in the credential store, never in the site
// document), passive-mode transfers and whether TLS is required (it is used whenever the server
// offers it); and what goes: the XML document, the JSON document, the
// instruments image (which this version does not make). The three choices are kept in the agent's
// archive under the agent's keys "ftpSendInstruments", "ftpSendXML" and "ftpSendJSON", where
// earlier versions kept them, and the agent answers them by those names.
//
// Each file is one QFTPSendOperation on the service's request queue, so the files go out one after
// the other, and each file is one transaction in the statistics. Before a document goes out, every
// "%%key%%" in it is replaced by the agent's site dictionary entry for the key. The service is the
// delegate of its operations and follows them in its status text, progress and indicator. Main
// thread only.

#include <QByteArray>
#include <QDateTime>
#include <optional>
#include <unordered_map>

#include "PasswordServiceController.h"
#include "QFTPSendOperation.h"

class FTPServiceController : public PasswordServiceController, public QFTPSendOperationDelegate {
  Q_OBJECT
  Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
  Q_PROPERTY(bool passive READ passive WRITE setPassive NOTIFY passiveChanged)
  Q_PROPERTY(bool requiresTLS READ requiresTLS WRITE setRequiresTLS NOTIFY requiresTLSChanged)
  Q_PROPERTY(bool sendInstruments READ sendInstruments WRITE setSendInstruments NOTIFY sendInstrumentsChanged)
  Q_PROPERTY(bool sendXML READ sendXML WRITE setSendXML NOTIFY sendXMLChanged)
  Q_PROPERTY(bool sendJSON READ sendJSON WRITE setSendJSON NOTIFY sendJSONChanged)

 public:
  // How the "%%key%%" markers of a file are filled in. The site dictionary holds plain texts; a
  // document gets them escaped for the place the markers stand in, so that a site name such as
  // "Smith & Sons" cannot break the XML or end a JSON string early.
  enum class Substitution {
    None,      // the bytes go out as they are
    XMLText,   // markers replaced by the texts escaped as XML character data
    JSONText,  // markers replaced by the texts escaped as the content of a JSON string
  };

  static inline const QString kXMLFileName = QStringLiteral("weather.xml");
  static inline const QString kJSONFileName = QStringLiteral("weather.json");

  ~FTPServiceController() override;

  CX_ARCHIVED_AS("FTPServiceController")
  QString logTag() const override { return QStringLiteral("FTP"); }

  QString server() const { return server_; }
  void setServer(const QString& server);
  // The folder on the server; empty for the login folder.
  QString path() const { return path_; }
  void setPath(const QString& path);
  QString username() const { return username_; }
  void setUsername(const QString& username);
  bool passive() const { return passive_; }
  void setPassive(bool passive);
  // Off for a new site: TLS when the server offers it. On: a server that offers no TLS is not sent
  // the login or the files.
  bool requiresTLS() const { return requiresTLS_; }
  void setRequiresTLS(bool required);
  // What each cycle sends: NO, YES and YES for a new site.
  bool sendInstruments() const { return sendInstruments_; }
  void setSendInstruments(bool on);
  bool sendXML() const { return sendXML_; }
  void setSendXML(bool on);
  bool sendJSON() const { return sendJSON_; }
  void setSendJSON(bool on);

  void start() override;
  // Also lets go of the uploads still out: a stopped service hears nothing more from them, so the
  // stopped look stays and a cancelled upload is never counted.
  void stop() override;

  // One cycle: nothing while the previous cycle's files are still queued, nothing when no reading
  // has arrived since the data of the last successful upload were taken, otherwise the agent's
  // documents, as its choices say, queued for upload.
  void sendToService() override;

  // Queues one upload of `data` as `file` in the service's folder; nothing when the file name is
  // missing, the data are empty, or the substitution leaves no text.
  void spinOffOperationForData(const QByteArray& data, const QString& file, Substitution substitution);

  // QFTPSendOperationDelegate
  void connectionWillOpen(QFTPSendOperation& operation) override;
  void connectionDidOpen(QFTPSendOperation& operation, const OptionalError& error) override;
  void didSendBytes(QFTPSendOperation& operation, quint64 cumulativeSize) override;
  void connectionDidClose(QFTPSendOperation& operation, const OptionalError& error) override;

  // "server", "path", "username", "passive" and "requiresTLS" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;
  // The three choices under the agent's names and keys; an archive from before "ftpSendJSON" and
  // "ftpSendXML" existed (or without any of the keys) decodes each missing one as NO.
  QList<AgentProperty> agentProperties() const override;
  void encodeAgentKeys(KeyedArchiver& agentCoder) const override;
  void decodeAgentKeys(KeyedUnarchiver& agentCoder) override;

 signals:
  void serverChanged(const QString& server);
  void pathChanged(const QString& path);
  void usernameChanged(const QString& username);
  void passiveChanged(bool passive);
  void requiresTLSChanged(bool required);
  void sendInstrumentsChanged(bool on);
  void sendXMLChanged(bool on);
  void sendJSONChanged(bool on);

 private:
  // What the service remembers of one queued upload.
  struct Upload {
    // When the uploaded document was built: a reading pushed after this is not in it.
    QDateTime dataTime;
    // A failure already counted for this file (a connection that failed to open), so that its
    // close does not count the same file twice.
    bool failureCounted = false;
  };
  // The last success and the time of the data it carried.
  struct UploadedData {
    QDateTime succeededAt;
    QDateTime dataTime;
  };

  // Sets a setting and tells its signal, when the value is new.
  template <typename Field, typename Signal>
  void assign(Field& field, const Field& value, Signal changed) {
    if (field == value) return;
    field = value;
    emit(this->*changed)(field);
  }
  // "<path>/<file>", or the file alone for the login folder.
  QString remotePathForFile(const QString& file) const;
  // The text to send, or none when substitution leaves nothing.
  std::optional<QByteArray> substitutedData(const QByteArray& data, Substitution substitution) const;
  // The upload's record while the operation is one of this service's running uploads; none for a
  // cancelled one, whose late callbacks change nothing.
  Upload* uploadFor(const QFTPSendOperation& operation);
  // The moment the skip rule compares the agent's last push with.
  std::optional<QDateTime> dataTimeOfLastSuccess() const;
  void releaseUploads();
  // Shows `status`; false when an observer of the status stopped the service meanwhile, so that
  // the rest of the callback leaves the stopped look alone.
  bool showStatus(const QString& status);

  QString server_;
  QString path_;
  QString username_;
  bool passive_ = false;
  bool requiresTLS_ = false;
  bool sendInstruments_ = false;
  bool sendXML_ = true;
  bool sendJSON_ = true;

  std::unordered_map<const QFTPSendOperation*, Upload> uploads_;
  std::optional<UploadedData> lastUploadedData_;
  bool instrumentsNoteLogged_ = false;
  // Counts the stops, so that a callback can tell that one happened while it ran.
  quint64 run_ = 0;
};
