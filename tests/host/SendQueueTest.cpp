/*
 * Exercises a queue between code that produces messages and a single writer. push() adds a message
 * and tells the caller whether a writer must be started, take() hands over the oldest, and
 * written() reports bytes as sent, which makes the room that waitForRoom() waits for. The budget
 * only decides when producers should wait; passing maxBytes or maxMessages closes the queue,
 * except for messages pushed with Admission::always. Time is passed in where stalls are tested, so
 * no test has to sleep.
 */
#include "host/SendQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace host {
namespace {

using Push = SendQueue::PushResult;
using Admission = SendQueue::Admission;
using Message = SendQueue::Message;
using namespace std::chrono_literals;

SendQueue::Limits limits(std::size_t budget, std::size_t maxBytes, std::size_t maxMessages) {
  SendQueue::Limits result;
  result.budgetBytes = budget;
  result.maxBytes = maxBytes;
  result.maxMessages = maxMessages;
  return result;
}

TEST(SendQueueTest, StartsOneWriterAndHandsMessagesOverInOrder) {
  SendQueue queue(limits(1000, 1000, 10));
  EXPECT_EQ(queue.push("a"), Push::queuedStartWriter);
  EXPECT_EQ(queue.push(Message{"b", "b"}, Admission::always), Push::queued);
  // The parts of a message are added up: 1 byte for "a" and 2 for the message of "b" and "b".
  EXPECT_EQ(queue.heldBytes(), 3u);
  EXPECT_EQ(queue.take(), Message{"a"});
  EXPECT_EQ(queue.take(), (Message{"b", "b"}));
  EXPECT_EQ(queue.take(), std::nullopt);  // the writer stops...
  EXPECT_EQ(queue.push("c"), Push::queuedStartWriter);  // ...and the next message starts one
}

TEST(SendQueueTest, MessagesThatCannotWaitOverflowPastTheHardLimits) {
  struct Row {
    const char* reason;
    SendQueue::Limits limits;
    int messages;
    std::size_t size;
  };
  const Row rows[] = {
      {"bytes", limits(10, 100, 1000), 11, 10},
      {"messages", limits(10, 1u << 20, 5), 6, 1},
      {"one message larger than the limit", limits(10, 100, 1000), 1, 101},
  };
  for (const Row& row : rows) {
    SendQueue queue(row.limits);
    Push last = Push::queued;
    // Only the last result matters. In the first row ten messages of 10 bytes reach exactly 100,
    // and the eleventh overflows; the budget of 10 was passed long before without a refusal.
    for (int i = 0; i < row.messages; ++i) last = queue.push(std::string(row.size, 'x'));
    EXPECT_EQ(last, Push::overflow) << row.reason;
    // Overflow also closes the queue: what waited is dropped, later pushes get `closed`, and
    // waitForRoom() returns false instead of blocking for good.
    EXPECT_EQ(queue.heldBytes(), 0u) << row.reason;
    EXPECT_EQ(queue.push("x"), Push::closed) << row.reason;
    EXPECT_EQ(queue.take(), std::nullopt) << row.reason;
    EXPECT_FALSE(queue.waitForRoom()) << row.reason;
  }
}

TEST(SendQueueTest, ExactlyAtTheHardLimitIsAccepted) {
  SendQueue queue(limits(10, 10, 2));
  EXPECT_EQ(queue.push(std::string(5, 'x')), Push::queuedStartWriter);
  EXPECT_EQ(queue.push(std::string(5, 'x')), Push::queued);
  // An empty message adds no bytes, so it is the count, three against two, that overflows here.
  EXPECT_EQ(queue.push(""), Push::overflow);
}

// An answer is taken whatever its size: a large answer never disconnects
// its reader.
TEST(SendQueueTest, AnswersThatWaitedAreNeverRefused) {
  // The hard limit is 20 bytes. The 1000-byte answer does not use it up, so the 10-byte event
  // after it is still queued.
  SendQueue queue(limits(10, 20, 4));
  EXPECT_EQ(queue.push(Message{std::string(1000, 'x')}, Admission::always), Push::queuedStartWriter);
  EXPECT_EQ(queue.heldBytes(), 1000u);
  // Events beside it count against the hard limit on their own...
  EXPECT_EQ(queue.push(std::string(10, 'e')), Push::queued);
  EXPECT_EQ(queue.take(), Message{std::string(1000, 'x')});
  EXPECT_EQ(queue.take(), Message{std::string(10, 'e')});  // taken: no longer queued
  // Nothing has been reported written, yet 20 bytes fit exactly: the hard limit looks at events
  // still queued, not at heldBytes(). One byte more makes 21.
  EXPECT_EQ(queue.push(std::string(20, 'e')), Push::queued);
  EXPECT_EQ(queue.push("e"), Push::overflow);  // ...and past it the connection closes
}

// The message being written counts until the writer reports it written;
// room comes back only below the budget.
TEST(SendQueueTest, HeldBytesIncludeTheMessageBeingWritten) {
  SendQueue queue(limits(100, 1000, 10));
  (void)queue.push(Message{std::string(150, 'x')}, Admission::always);
  ASSERT_TRUE(queue.take());
  EXPECT_EQ(queue.heldBytes(), 150u);
  // A wait of 0 ms asks for the present state without blocking.
  EXPECT_EQ(queue.waitForRoom(0ms), SendQueue::Room::full);
  EXPECT_FALSE(queue.hasRoom());
  queue.written(50);
  EXPECT_EQ(queue.heldBytes(), 100u);
  EXPECT_EQ(queue.waitForRoom(0ms), SendQueue::Room::full) << "at the budget is not below it";
  queue.written(1);
  EXPECT_EQ(queue.waitForRoom(0ms), SendQueue::Room::available);
  // 99 bytes are held now, which is below the budget of 100 but not below 99; one more byte
  // written leaves 98.
  EXPECT_TRUE(queue.hasRoom());
  // A stream waits for less: until what is held is below its own figure.
  EXPECT_EQ(queue.waitForRoom(0ms, 99), SendQueue::Room::full);
  queue.written(1);
  EXPECT_EQ(queue.waitForRoom(0ms, 99), SendQueue::Room::available);
}

TEST(SendQueueTest, WaitersWakeWhenTheWriterDrainsOrTheQueueCloses) {
  for (bool closeIt : {false, true}) {
    SendQueue queue(limits(10, 1000, 10));
    (void)queue.push(Message{std::string(20, 'x')}, Admission::always);
    ASSERT_TRUE(queue.take());
    bool room = !closeIt;
    std::thread waiter([&] { room = queue.waitForRoom(); });
    // Closing must give false; writing all 20 bytes brings the held bytes to 0, below the budget
    // of 10, and must give true. The waiter may get to its call before or after this step, and the
    // result has to be the same.
    if (closeIt)
      queue.close();
    else
      queue.written(20);
    // `room` is written by the other thread without a lock, so it may be read only after the join.
    // A waiter that is never woken would hang here.
    waiter.join();
    EXPECT_EQ(room, !closeIt);
  }
}

TEST(SendQueueTest, StallsWhenBytesWaitWithoutProgress) {
  const platform::TimePoint t0{std::chrono::seconds(100)};
  const auto stallTime = std::chrono::seconds(60);
  SendQueue queue(limits(100, 1000, 10), t0);
  EXPECT_FALSE(queue.stalled(t0 + 120s, stallTime)) << "nothing waits";
  (void)queue.push("abcd", Admission::withinLimits, t0 + 120s);  // the stall clock starts now
  EXPECT_FALSE(queue.stalled(t0 + 179s, stallTime));
  // The limit is inclusive: pushed at 120 s, the bytes count as stalled at 180 s but not at 179 s.
  // The 120 idle seconds before the push do not count.
  EXPECT_TRUE(queue.stalled(t0 + 180s, stallTime));
  ASSERT_TRUE(queue.take());
  queue.written(2, t0 + 170s);  // progress, however small, restarts it
  // Progress at 170 s moves the limit to 230 s. The earlier answer of "stalled" for 180 s leaves
  // no trace, so asking does not change the queue.
  EXPECT_FALSE(queue.stalled(t0 + 229s, stallTime));
  EXPECT_TRUE(queue.stalled(t0 + 230s, stallTime));
  queue.written(2, t0 + 231s);
  EXPECT_FALSE(queue.stalled(t0 + 1000s, stallTime)) << "everything written";
}

}  // namespace
}  // namespace host
