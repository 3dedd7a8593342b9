/*
 * Fixes the contract between the side that pushes and the single writer that takes. The push
 * result says when a writer has to be started, an empty take() tells the writer to stop, and
 * exceeding either limit closes the queue.
 */
#include "host/SendQueue.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Push = SendQueue::PushResult;

TEST(SendQueueTest, StartsOneWriterAndHandsMessagesOverInOrder) {
  SendQueue queue({1000, 10});
  EXPECT_EQ(queue.push("a"), Push::queuedStartWriter);
  EXPECT_EQ(queue.push("bb"), Push::queued);
  EXPECT_EQ(queue.queuedBytes(), 3u);
  EXPECT_EQ(queue.take(), "a");
  EXPECT_EQ(queue.take(), "bb");
  EXPECT_EQ(queue.take(), std::nullopt);  // the writer stops...
  EXPECT_EQ(queue.push("c"), Push::queuedStartWriter);  // ...and the next message starts one
}

TEST(SendQueueTest, OverflowDropsEverythingAndRefusesMore) {
  struct Row {
    const char* reason;
    SendQueue::Limits limits;
    int messages;
    std::size_t size;
  };
  // Each row crosses its limit on the last push: 11 * 10 = 110 bytes against 100, 6 messages
  // against 5, and 101 bytes at once against 100.
  const Row rows[] = {
      {"bytes", {100, 1000}, 11, 10},
      {"messages", {1u << 20, 5}, 6, 1},
      {"one message larger than the limit", {100, 1000}, 1, 101},
  };
  for (const Row& row : rows) {
    SendQueue queue(row.limits);
    Push last = Push::queued;
    for (int i = 0; i < row.messages; ++i) last = queue.push(std::string(row.size, 'x'));
    EXPECT_EQ(last, Push::overflow) << row.reason;
    EXPECT_EQ(queue.queuedBytes(), 0u) << row.reason;
    EXPECT_EQ(queue.push("x"), Push::closed) << row.reason;
    EXPECT_EQ(queue.take(), std::nullopt) << row.reason;
  }
}

TEST(SendQueueTest, ExactlyAtTheLimitIsAccepted) {
  SendQueue queue({10, 2});
  EXPECT_EQ(queue.push(std::string(5, 'x')), Push::queuedStartWriter);
  EXPECT_EQ(queue.push(std::string(5, 'x')), Push::queued);
  // Both limits are now full (10 bytes, 2 messages). The empty message adds no bytes, so it is the
  // count that refuses it.
  EXPECT_EQ(queue.push(""), Push::overflow);
}

}  // namespace
}  // namespace host
