#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kTick = QStringLiteral("HeartBeat");
const QString kMinute = QStringLiteral("OneMinute");

class NotificationCenterTest : public ::testing::Test {
 protected:
  // Observes `name` from `sender`, noting `tag` in calls_ on every delivery.
  NotificationCenter::ObserverId note(const QString& tag, const QString& name, const void* sender = nullptr,
                                      QObject* context = nullptr) {
    return center_.addObserver(
        name, sender, [this, tag](const Notification&) { calls_ << tag; }, context);
  }

  NotificationCenter center_;
  QStringList calls_;
  int agentA_ = 0;  // stand-ins for two senders
  int agentB_ = 0;
};

TEST_F(NotificationCenterTest, DeliversByNameAndSender) {
  struct Case {
    const char* tag;
    QString name;
    const void* sender;
  };
  const Case observers[] = {
      {"tick-any", kTick, nullptr},     {"tick-A", kTick, &agentA_}, {"tick-B", kTick, &agentB_},
      {"minute-any", kMinute, nullptr}, {"all", QString(), nullptr}, {"all-from-A", QString(), &agentA_},
  };
  for (const Case& c : observers) note(QString::fromLatin1(c.tag), c.name, c.sender);

  struct Post {
    QString name;
    const void* sender;
    QStringList expected;
  };
  const Post posts[] = {
      {kTick, &agentA_, {"tick-any", "tick-A", "all", "all-from-A"}},
      {kTick, &agentB_, {"tick-any", "tick-B", "all"}},
      {kTick, nullptr, {"tick-any", "all"}},
      {kMinute, &agentA_, {"minute-any", "all", "all-from-A"}},
      {QStringLiteral("Unobserved"), &agentB_, {"all"}},
  };
  for (const Post& p : posts) {
    calls_.clear();
    center_.post(p.name, p.sender);
    EXPECT_EQ(calls_, p.expected) << p.name.toStdString();
  }
}

TEST_F(NotificationCenterTest, HandsOverNameSenderAndUserInfo) {
  Notification received;
  center_.addObserver(kTick, nullptr, [&](const Notification& n) { received = n; });
  center_.post(kTick, &agentA_, {{QStringLiteral("time"), 1700000000}});
  EXPECT_EQ(received.name, kTick);
  EXPECT_EQ(received.sender, &agentA_);
  EXPECT_EQ(received.userInfo.value(QStringLiteral("time")).toInt(), 1700000000);

  center_.post(Notification{kTick, &agentB_, {{QStringLiteral("n"), 2}}});
  EXPECT_EQ(received.sender, &agentB_);
  EXPECT_EQ(received.userInfo.value(QStringLiteral("n")).toInt(), 2);
}

TEST_F(NotificationCenterTest, CallsObserversInTheOrderTheyWereAdded) {
  for (int i = 0; i < 6; ++i) note(QString::number(i), i % 2 ? kTick : QString());
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"0", "1", "2", "3", "4", "5"}));
}

TEST_F(NotificationCenterTest, RunsSynchronouslyOnThePostingThread) {
  std::thread::id handlerThread;
  bool returnedBeforeHandler = true;
  center_.addObserver(kTick, nullptr, [&](const Notification&) { handlerThread = std::this_thread::get_id(); });

  std::thread::id posterThread;
  std::thread poster([&] {
    posterThread = std::this_thread::get_id();
    center_.post(kTick);
    returnedBeforeHandler = handlerThread != posterThread;
  });
  poster.join();
  EXPECT_EQ(handlerThread, posterThread);
  EXPECT_FALSE(returnedBeforeHandler);
}

TEST_F(NotificationCenterTest, RemovesById) {
  const auto first = note(QStringLiteral("first"), kTick);
  note(QStringLiteral("second"), kTick);
  EXPECT_EQ(center_.observerCount(), 2);
  center_.removeObserver(first);
  center_.removeObserver(first);   // twice is harmless
  center_.removeObserver(999999);  // so is an id never given
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"second"}));
  EXPECT_EQ(center_.observerCount(), 1);
}

TEST_F(NotificationCenterTest, RemovesByContext) {
  QObject window;
  QObject other;
  note(QStringLiteral("w-tick"), kTick, nullptr, &window);
  note(QStringLiteral("w-minute"), kMinute, nullptr, &window);
  note(QStringLiteral("o-tick"), kTick, nullptr, &other);
  note(QStringLiteral("plain"), kTick);

  center_.removeObservers(&window);
  center_.post(kTick);
  center_.post(kMinute);
  EXPECT_EQ(calls_, QStringList({"o-tick", "plain"}));
  EXPECT_EQ(center_.observerCount(), 2);

  center_.removeObservers(nullptr);  // removes nothing, in particular not the context-less one
  EXPECT_EQ(center_.observerCount(), 2);
}

TEST_F(NotificationCenterTest, RemovesByContextNameAndSender) {
  QObject window;
  note(QStringLiteral("tick-A"), kTick, &agentA_, &window);
  note(QStringLiteral("tick-B"), kTick, &agentB_, &window);
  note(QStringLiteral("minute"), kMinute, nullptr, &window);

  center_.removeObservers(&window, kTick, &agentA_);
  center_.post(kTick, &agentA_);
  center_.post(kTick, &agentB_);
  EXPECT_EQ(calls_, QStringList({"tick-B"}));

  calls_.clear();
  center_.removeObservers(&window, kTick);  // every sender of that name
  center_.post(kTick, &agentB_);
  center_.post(kMinute);
  EXPECT_EQ(calls_, QStringList({"minute"}));

  center_.removeObservers(&window, QString());  // every name
  EXPECT_EQ(center_.observerCount(), 0);
}

TEST_F(NotificationCenterTest, ObserverGoesAwayWithItsContext) {
  auto window = std::make_unique<QObject>();
  note(QStringLiteral("window"), kTick, nullptr, window.get());
  note(QStringLiteral("plain"), kTick);
  window.reset();
  EXPECT_EQ(center_.observerCount(), 1);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"plain"}));
}

TEST_F(NotificationCenterTest, ContextDestroyedByAnEarlierHandlerOfTheSamePost) {
  auto window = new QObject;
  center_.addObserver(kTick, nullptr, [&](const Notification&) {
    calls_ << QStringLiteral("closer");
    delete window;
    window = nullptr;
  });
  note(QStringLiteral("window"), kTick, nullptr, window);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"closer"}));
}

TEST_F(NotificationCenterTest, HandlerRemovesALaterObserverDuringThePost) {
  NotificationCenter::ObserverId later = 0;
  center_.addObserver(kTick, nullptr, [&](const Notification&) {
    calls_ << QStringLiteral("remover");
    center_.removeObserver(later);
  });
  later = note(QStringLiteral("later"), kTick);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"remover"}));
}

TEST_F(NotificationCenterTest, HandlerRemovesItselfDuringThePost) {
  NotificationCenter::ObserverId self = 0;
  self = center_.addObserver(kTick, nullptr, [&](const Notification&) {
    calls_ << QStringLiteral("once");
    center_.removeObserver(self);
  });
  note(QStringLiteral("after"), kTick);
  center_.post(kTick);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"once", "after", "after"}));
}

TEST_F(NotificationCenterTest, HandlerMayPostAndAddObservers) {
  center_.addObserver(kTick, nullptr, [&](const Notification&) {
    calls_ << QStringLiteral("tick");
    center_.post(kMinute);
    // Added during a post: heard from the next post on.
    note(QStringLiteral("added"), kTick);
  });
  note(QStringLiteral("minute"), kMinute);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"tick", "minute"}));
}

TEST_F(NotificationCenterTest, EmptyHandlerIsNeverCalled) {
  center_.addObserver(kTick, nullptr, NotificationCenter::Handler());
  note(QStringLiteral("real"), kTick);
  center_.post(kTick);
  EXPECT_EQ(calls_, QStringList({"real"}));
}

TEST(NotificationCenterLifetime, CenterDestroyedBeforeItsContextObject) {
  QObject window;
  int calls = 0;
  {
    NotificationCenter local;
    local.addObserver(
        kTick, nullptr, [&](const Notification&) { ++calls; }, &window);
    local.post(kTick);
  }
  // The window's destroyed signal must no longer reach the dead centre (ASan reports it if so).
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterLifetime, ObserversAddedAndPostedFromManyThreads) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto id = center.addObserver(kTick, nullptr, [&](const Notification&) { ++calls; });
        center.post(kTick);
        center.removeObserver(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(center.observerCount(), 0);
  // Each post reached at least the observer its own thread had just added.
  EXPECT_GE(calls.load(), 800);
}

TEST(NotificationCenterLifetime, DefaultCenterIsOneObject) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
