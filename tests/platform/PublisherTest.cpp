/*
 * Checks the publisher types with a small synchronous publisher that counts upwards. Subscribing
 * hands the subscriber a subscription; its request then delivers values until the demand is spent,
 * and finishes once the last value is out. The remaining tests cover demand arithmetic,
 * cancellation tokens and completions on their own.
 */
#include "platform/Publisher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using platform::AnyCancellable;
using platform::Completion;
using platform::Demand;

namespace {

// Sends 1..count, honouring demand one value at a time.
class CountingPublisher : public platform::Publisher<int, std::string> {
 public:
  explicit CountingPublisher(int count) : count_(count) {}
  void receive(std::shared_ptr<platform::Subscriber<int, std::string>> subscriber) override {
    auto subscription = std::make_shared<Counting>(count_, subscriber);
    subscriber->receive(subscription);
  }
  struct Counting : platform::Subscription {
    Counting(int count, std::shared_ptr<platform::Subscriber<int, std::string>> s) : count(count), subscriber(s) {}
    void request(Demand demand) override {
      // next is advanced before the subscriber runs, so a request made from inside receive goes on
      // with the following value and does not repeat one.
      while (!cancelled && !demand.isNone() && next <= count) {
        Demand more = subscriber->receive(next++);
        // Each value costs one unit and the subscriber may add more: with a demand of 2 and 1
        // returned, 2 - 1 + 1 leaves 2. Unlimited demand has no count to subtract from.
        if (!demand.isUnlimited()) demand = Demand::max(*demand.count() - 1) + more;
      }
      // Finishing needs no demand of its own. done keeps a later request from finishing twice.
      if (!cancelled && next > count && !done) {
        done = true;
        subscriber->receive(Completion<std::string>::finished());
      }
    }
    void cancel() override { cancelled = true; }
    int count;
    int next = 1;
    bool cancelled = false;
    bool done = false;
    std::shared_ptr<platform::Subscriber<int, std::string>> subscriber;
  };

 private:
  int count_;
};

TEST(PublisherTest, DemandArithmetic) {
  EXPECT_TRUE(Demand::none().isNone());
  EXPECT_EQ(Demand::max(-3), Demand::none());
  EXPECT_EQ(Demand::max(2) + Demand::max(3), Demand::max(5));
  EXPECT_EQ(Demand::max(2) + Demand::unlimited(), Demand::unlimited());
  // A sum past the 64-bit range becomes unlimited and does not wrap round.
  EXPECT_EQ(Demand::max(INT64_MAX - 1) + Demand::max(5), Demand::unlimited());
  EXPECT_EQ(Demand::unlimited().count(), std::nullopt);
  EXPECT_EQ(Demand::max(4).count(), 4);
}

TEST(PublisherTest, SinkTakesEverythingThenCompletesOnce) {
  CountingPublisher publisher(3);
  std::vector<int> values;
  int completions = 0;
  // A failure would add 100, so a total of 1 means exactly one successful completion.
  auto token = platform::sink<int, std::string>(
      publisher, [&](Completion<std::string> c) { completions += c.isFinished() ? 1 : 100; },
      [&](int v) { values.push_back(v); });
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(completions, 1);
}

TEST(PublisherTest, TokensCancelOnceAndAreSetMembers) {
  int cancelled = 0;
  {
    // Two explicit cancels and the destructor together run the callback once.
    AnyCancellable callback([&] { ++cancelled; });
    EXPECT_EQ(cancelled, 0);
    callback.cancel();
    callback.cancel();
  }
  EXPECT_EQ(cancelled, 1);
  {
    // Only the target may run the callback when both go out of scope, which brings the count to 2.
    AnyCancellable moved([&] { ++cancelled; });
    AnyCancellable target = std::move(moved);
  }
  EXPECT_EQ(cancelled, 2);
  // Tokens compare by identity: two with the same empty callback are both kept.
  std::set<AnyCancellable> tokens;
  tokens.insert(AnyCancellable([] {}));
  tokens.insert(AnyCancellable([] {}));
  EXPECT_EQ(tokens.size(), 2u);
}

TEST(PublisherTest, CompletionCarriesTheError) {
  auto failure = Completion<std::string>::failure("bad");
  EXPECT_FALSE(failure.isFinished());
  ASSERT_NE(failure.error(), nullptr);
  EXPECT_EQ(*failure.error(), "bad");
  EXPECT_EQ(Completion<std::string>::finished().error(), nullptr);
}

}  // namespace
