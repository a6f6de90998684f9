#include "NetworkStationTestSupport.h"

#include <QCoreApplication>
#include <ostream>

#include "CXProperty.h"
#include "Clock.h"
#include "Services/CredentialStore.h"
#include "StoredRows.h"
#include "TestSupport.h"

void PrintTo(const ShownStatus& shown, std::ostream* out) {
  *out << '"' << shown.status.toStdString() << "\" " << shown.progress << ' ' << shown.led.toStdString();
}

QDateTime NetworkStationFixture::fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0, 0), Qt::UTC); }

void NetworkStationFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  ASSERT_TRUE(server_.port() != 0);
  Clock::setFixed(fixedNow());
  CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
  db_ = std::make_unique<DBManager>();
  ASSERT_EQ(db_->writeToPath(databasePath()), 0);
}

void NetworkStationFixture::TearDown() {
  if (agent_) agent_->stop();
  agent_.reset();
  // Cancelled requests let go of their connections on later turns: their queued work runs and the
  // exchanges they let go are deleted now.
  testing_support::waitForPostedWork();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  db_.reset();
  CredentialStore::setShared(nullptr);
  Clock::reset();
}

void NetworkStationFixture::adopt(std::unique_ptr<HTTPStationAgent> agent) {
  agent_ = std::move(agent);
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
  agent_->setPollInterval(3600.0);
  agent_->setRequestTimeout(30.0);
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [this](const QString& status) {
    shown_.push_back({status, agent_->progress(), agent_->ledStatus()});
  });
}

quint64 NetworkStationFixture::transactions() const {
  return agent_->successfulTransactions() + agent_->failedTransactions();
}

bool NetworkStationFixture::runTransactions(quint64 count, std::chrono::milliseconds timeout) {
  if (!agent_->isRunning() && agent_->start()) return false;
  return testing_support::waitUntil([&] { return transactions() >= count && !agent_->isRequestInFlight(); }, timeout);
}

QStringList NetworkStationFixture::storedRows(const QString& table) const {
  return stored_rows::texts(databasePath(), table);
}

int NetworkStationFixture::storedRowsOfAllTables() const {
  int rows = 0;
  for (const CXProperty* property : agent_->properties()) rows += storedRowCount(property->propertyName());
  return rows;
}
