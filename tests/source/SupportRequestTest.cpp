// The support request without its window: the machine description, the order of the issue
// text, the body with and without logs, and which log files are zipped.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Support/CXSupportRequest.h"

namespace {

const QByteArray kBoundary = "---------------------------14737809831466499882746641449";

TEST(SupportRequestTest, MachineDescriptionLines) {
  CXSupportRequest::MachineFacts facts{QStringLiteral("3.1"), QStringLiteral("311"),
                                       QStringLiteral("Debian GNU/Linux 12 (bookworm), kernel 6.1.0"),
                                       QStringLiteral("ThinkPad X1"), 8, 2400};
  EXPECT_EQ(CXSupportRequest::machineDescription(facts),
            QStringLiteral("Cirrolux 3 3.1 (Build 311)\nDebian GNU/Linux 12 (bookworm), kernel 6.1.0\n"
                           "Model: ThinkPad X1\nCPU: 8 core 2.40 GHz\n\n"));
  facts.cores = 1;
  facts.clockSpeedMHz = 1;
  EXPECT_TRUE(CXSupportRequest::machineDescription(facts).endsWith(QStringLiteral("\nCPU:  0.00 GHz\n\n")));
}

TEST(SupportRequestTest, BodyPartsInOrderAndNoLogsPartWithoutLogs) {
  const QString issue = CXSupportRequest::issueDescription(QStringLiteral("Ann"), QStringLiteral("a@b.c"),
                                                           QStringLiteral("L1\nL2\nL3\nL4\n\n"), QStringLiteral("Zoë's wind"));
  EXPECT_EQ(issue, QStringLiteral("From Ann (a@b.c)\r\n\r\nL1\nL2\nL3\nL4\n\n\r\nISSUE DESCRIPTION: Zoë's wind\r\n\r\n"));
  const QByteArray expected = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"email_address\"\r\n\r\na@b.c\r\n"
                              "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"full_name\"\r\n\r\nAnn\r\n"
                              "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"issue_description\"\r\n\r\n" +
                              issue.toUtf8() + "\r\n--" + kBoundary + "--\r\n";
  EXPECT_EQ(CXSupportRequest::body(QStringLiteral("Ann"), QStringLiteral("a@b.c"), issue, std::nullopt), expected);
  const QByteArray withLogs = CXSupportRequest::body(QStringLiteral("Ann"), QStringLiteral("a@b.c"), issue, QByteArray("PK"));
  EXPECT_TRUE(withLogs.endsWith("\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"logs\"\r\n"
                                "Content-Type: application/base64\r\n\r\nUEs=\r\n--" + kBoundary + "--\r\n"));
}

TEST(SupportRequestTest, ZipsTheTenGreatestNames) {
  QTemporaryDir logs;
  QStringList all;
  for (int day = 1; day <= 12; ++day) {
    const QString name = QStringLiteral("Cirrolux-2024-05-%1 10-00-00 +0000.log").arg(day, 2, 10, QChar('0'));
    QFile file(logs.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(name.toUtf8());
    all << name;
  }
  QDir(logs.path()).mkdir(QStringLiteral("Zfolder"));
  std::sort(all.begin(), all.end(), std::greater<QString>());
  EXPECT_EQ(CXSupportRequest::latestFileNames(logs.path(), 10), all.mid(0, 10));

  const std::optional<QByteArray> zip = CXSupportRequest::zipLatestLogs(logs.path());
  ASSERT_TRUE(zip.has_value());
  QTemporaryDir out;
  QFile archive(out.filePath(QStringLiteral("logs.zip")));
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
  archive.write(*zip);
  archive.close();
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive.fileName()});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  std::sort(names.begin(), names.end(), std::greater<QString>());
  EXPECT_EQ(names, all.mid(0, 10));

  QTemporaryDir empty;
  EXPECT_FALSE(CXSupportRequest::zipLatestLogs(empty.path()).has_value());
}

}  // namespace
