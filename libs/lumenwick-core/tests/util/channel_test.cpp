#include "lumenwick/util/channel.h"
#include "lumenwick/util/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumenwick::util {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  auto [tx, rx] = channel<std::pair<int, int>>();
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send({p, i}));
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies keep the channel open

  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (auto value = rx.recv_for(5s)) {
    EXPECT_EQ(value->second, next[value->first]) << "producer " << value->first;
    next[value->first] = value->second + 1;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, DisconnectKeepsQueuedValues) {
  auto [tx, rx] = channel<std::string>();
  std::string out;
  EXPECT_EQ(rx.try_recv_into(out), RecvStatus::Empty);
  EXPECT_FALSE(rx.disconnected());

  Sender<std::string> copy = tx;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(copy.send("b"));
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.disconnected());  // a copy is still alive
  { auto gone = std::move(copy); }

  EXPECT_FALSE(rx.disconnected());  // closed, but values are still queued
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.try_recv_into(out), RecvStatus::Value);
  EXPECT_EQ(out, "b");
  EXPECT_EQ(rx.try_recv_into(out), RecvStatus::Disconnected);
  EXPECT_TRUE(rx.disconnected());
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(10s), std::nullopt);  // answers at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Channel, SendFailsWhenReceiverIsGone) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send(std::make_unique<int>(2)));
}

TEST(Channel, RecvForTimesOutThenWakesOnSend) {
  auto [tx, rx] = channel<int>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::thread late([sender = tx] {
    std::this_thread::sleep_for(20ms);
    sender.send(7);
  });
  EXPECT_EQ(rx.recv_for(10s), 7);
  late.join();

  // A blocked receiver wakes when the last sender goes away.
  std::thread closer([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    Sender<int> gone = std::move(sender);
  });
  EXPECT_EQ(rx.recv_for(10s), std::nullopt);
  EXPECT_TRUE(rx.disconnected());
  closer.join();
}

TEST(Channel, MovedReceiverKeepsTheChannel) {
  auto [tx, rx] = channel<int>();
  Receiver<int> moved = std::move(rx);
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(moved.try_recv(), 3);
  Sender<int> detached;
  EXPECT_FALSE(detached.send(1));
}

TEST(OneShot, ValueTimeoutAndClosed) {
  {
    auto [tx, rx] = oneshot<std::string>();
    std::thread replier([sender = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      sender.send("done");
    });
    EXPECT_EQ(rx.recv_for(5s).value_or("error"), "done");
    replier.join();
    // The single value has been taken; the sender is gone.
    EXPECT_EQ(rx.recv_for(0s).error(), OneShotError::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms).error(), OneShotError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    tx.send(5);  // a late reply is still there for a later wait
    EXPECT_EQ(rx.recv_for(0s).value(), 5);
  }
  {
    auto [tx, rx] = oneshot<int>();
    std::thread dropper([sender = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      OneShotSender<int> gone = std::move(sender);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(10s).error(), OneShotError::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    dropper.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    tx.send(1);
    tx.send(2);  // only the first counts
    EXPECT_EQ(rx.recv_for(0s).value(), 1);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    tx.send(1);  // nobody listens; nothing happens
  }
}

// The look without the lock follows the queue through every way a value leaves it.
TEST(Channel, HasQueuedFollowsTheQueueThroughEveryReceive) {
  using Take = void (*)(Receiver<int>&);
  const struct {
    const char* how;
    Take take;
  } ways[] = {
      {"try_recv", [](Receiver<int>& rx) { EXPECT_TRUE(rx.try_recv()); }},
      {"try_recv_into",
       [](Receiver<int>& rx) {
         int out = 0;
         EXPECT_EQ(rx.try_recv_into(out), RecvStatus::Value);
       }},
      {"recv_for", [](Receiver<int>& rx) { EXPECT_TRUE(rx.recv_for(1s)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    auto [tx, rx] = channel<int>();
    EXPECT_FALSE(rx.has_queued());
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_TRUE(rx.has_queued());
    way.take(rx);
    EXPECT_TRUE(rx.has_queued()) << "one value is still queued";
    way.take(rx);
    EXPECT_FALSE(rx.has_queued());
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.has_queued()) << "a closed, empty channel has nothing to receive";
  }
  EXPECT_FALSE(Receiver<int>().has_queued());
}

// A value sent by another thread is seen by a look after the send returned.
TEST(Channel, HasQueuedSeesASendOfAnotherThread) {
  auto [tx, rx] = channel<int>();
  std::thread([sender = std::move(tx)] { EXPECT_TRUE(sender.send(7)); }).join();
  EXPECT_TRUE(rx.has_queued());
  EXPECT_EQ(rx.try_recv(), 7);
  EXPECT_FALSE(rx.has_queued());
}

}  // namespace
}  // namespace lumenwick::util
