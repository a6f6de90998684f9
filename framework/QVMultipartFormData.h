#pragma once
// The hand-built multipart form body that the crash reporter and the support form post to the
// maker's web host. The host's form scripts parse it strictly, so its bytes are fixed: one
// boundary, parts of "--boundary CR LF, header lines, empty line, content, CR LF", and the
// closing "--boundary-- CR LF". Text parts carry only a Content-Disposition line; file parts add
// "Content-Type: application/base64" and carry the file's bytes in Base64, 64 characters a line,
// lines separated by CR LF, no break after the last line.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QVMultipartFormData {
 public:
  static inline const QByteArray kBoundary = QByteArrayLiteral("---------------------------14737809831466499882746641449");
  static constexpr int kBase64LineLength = 64;
  static constexpr double kTimeoutSeconds = 10.0;

  // Field names and texts are written in UTF-8.
  void appendText(const QString& fieldName, const QString& text);
  void appendFile(const QString& fieldName, const QByteArray& fileBytes);
  // The body with its closing boundary; the builder can be finished more than once.
  QByteArray finished() const;

  // Standard Base64 of `bytes` broken into lines of 64 characters by CR LF.
  static QByteArray base64Lines(const QByteArray& bytes);
  // "multipart/form-data; boundary=..."
  static QByteArray contentType();
  // A POST request for `body`: its content type and length headers, the default cache policy.
  // (The 10-second time-out belongs to the operation that sends it.)
  static QNetworkRequest request(const QUrl& url, const QByteArray& body);

 private:
  QByteArray parts_;
};
