#include "QVMultipartFormData.h"

namespace {

QByteArray dispositionLine(const QString& fieldName) {
  return QByteArrayLiteral("Content-Disposition: form-data; name=\"") + fieldName.toUtf8() + QByteArrayLiteral("\"\r\n");
}

}  // namespace

void QVMultipartFormData::appendText(const QString& fieldName, const QString& text) {
  parts_ += "--" + kBoundary + "\r\n";
  parts_ += dispositionLine(fieldName);
  parts_ += "\r\n";
  parts_ += text.toUtf8();
  parts_ += "\r\n";
}

void QVMultipartFormData::appendFile(const QString& fieldName, const QByteArray& fileBytes) {
  parts_ += "--" + kBoundary + "\r\n";
  parts_ += dispositionLine(fieldName);
  parts_ += "Content-Type: application/base64\r\n\r\n";
  parts_ += base64Lines(fileBytes);
  parts_ += "\r\n";
}

QByteArray QVMultipartFormData::finished() const { return parts_ + "--" + kBoundary + "--\r\n"; }

QByteArray QVMultipartFormData::base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  QByteArray lines;
  lines.reserve(encoded.size() + encoded.size() / kBase64LineLength * 2);
  for (qsizetype at = 0; at < encoded.size(); at += kBase64LineLength) {
    if (at > 0) lines += "\r\n";
    lines += encoded.mid(at, kBase64LineLength);
  }
  return lines;
}

QByteArray QVMultipartFormData::contentType() { return QByteArrayLiteral("multipart/form-data; boundary=") + kBoundary; }

QNetworkRequest QVMultipartFormData::request(const QUrl& url, const QByteArray& body) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, contentType());
  request.setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(body.size()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  return request;
}
