/*
 * Takes string buffers from a PieceBufferPool and gives them back, checking with keptCount() and
 * the address of the characters whether a buffer is reused or freed. giveBack is static and names
 * no pool, so a buffer has to find its way to the pool it came from, even if that pool is gone by
 * then. The last test takes and gives back on two threads.
 */
#include "bridge/PieceBufferPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using bridge::PieceBufferPool;

namespace {
// Big enough for a buffer to be kept, and far beyond what a string holds inside itself, so moving
// the string keeps its address.
constexpr std::size_t large = std::size_t(1) << 20;
}  // namespace

TEST(PieceBufferPool, ABufferGivenBackIsTheNextOneTakenWithoutAnAllocation) {
  PieceBufferPool pool;
  std::string first = pool.take(large);
  ASSERT_EQ(first.size(), large);
  // The same address later proves that the allocation itself came back, not just a string of equal
  // size.
  const char* storage = first.data();
  PieceBufferPool::giveBack(std::move(first));
  EXPECT_EQ(pool.keptCount(), 1u);
  std::string again = pool.take(large);
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(again.size(), large);
  // A buffer that is out again no longer counts as kept.
  EXPECT_EQ(pool.keptCount(), 0u);
}

TEST(PieceBufferPool, KeepsAtMostItsCountAndFreesTheRest) {
  PieceBufferPool pool(2);
  std::vector<std::string> out;
  // All four are taken before one is given back, so they are four separate buffers competing for
  // two places.
  for (int i = 0; i < 4; ++i) out.push_back(pool.take(large));
  for (auto& piece : out) PieceBufferPool::giveBack(std::move(piece));
  EXPECT_EQ(pool.keptCount(), 2u);
}

TEST(PieceBufferPool, PiecesThatDidNotComeFromAPoolAreFreedNotKept) {
  PieceBufferPool pool;
  struct Case {
    const char* reason;
    std::string piece;
  } cases[] = {
      {"a large string of another origin", std::string(large, 'x')},
      {"a small piece (an envelope)", std::string("{\"type\":\"resolve\"")},
      {"an empty piece", std::string()},
  };
  for (auto& c : cases) {
    PieceBufferPool::giveBack(std::move(c.piece));
    EXPECT_EQ(pool.keptCount(), 0u) << c.reason;
  }
}

TEST(PieceBufferPool, SmallBuffersAreHandedOutButNeverKept) {
  // A stream of tiny chunks has nothing worth keeping.
  PieceBufferPool pool;
  std::string small = pool.take(12);
  EXPECT_EQ(small.size(), 12u);
  PieceBufferPool::giveBack(std::move(small));
  EXPECT_EQ(pool.keptCount(), 0u);
}

TEST(PieceBufferPool, AStringReallocatedOnTheWayIsFreed) {
  PieceBufferPool pool;
  std::string piece = pool.take(large);
  piece.append(large, 'y');  // new storage: no longer the pool's buffer
  PieceBufferPool::giveBack(std::move(piece));
  EXPECT_EQ(pool.keptCount(), 0u);
}

TEST(PieceBufferPool, BuffersGivenBackAfterThePoolIsGoneAreFreed) {
  std::string piece;
  {
    PieceBufferPool pool;
    // The string moves to the outer scope and so outlives its pool.
    piece = pool.take(large);
  }
  PieceBufferPool::giveBack(std::move(piece));  // no pool to return to; nothing dangles (ASan)
  PieceBufferPool other;
  EXPECT_EQ(other.keptCount(), 0u);
}

TEST(PieceBufferPool, EachBufferReturnsToThePoolItCameFrom) {
  PieceBufferPool a, b;
  std::string fromA = a.take(large), fromB = b.take(large);
  // Given back in the opposite order of taking, so a mix-up of the two pools would show in the
  // counts.
  PieceBufferPool::giveBack(std::move(fromB));
  EXPECT_EQ(a.keptCount(), 0u);
  EXPECT_EQ(b.keptCount(), 1u);
  PieceBufferPool::giveBack(std::move(fromA));
  EXPECT_EQ(a.keptCount(), 1u);
}

TEST(PieceBufferPool, TakesOnOneThreadWhileAnotherGivesBack) {
  // As a chunked read and the writer of its connection do, with at most two
  // pieces handed over at a time: no buffer beyond the first two is made.
  PieceBufferPool pool(2);
  constexpr int rounds = 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> handedOver;
  std::set<const char*> storages;
  std::thread writer([&] {
    for (int i = 0; i < rounds; ++i) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !handedOver.empty(); });
      std::string piece = std::move(handedOver.front());
      handedOver.pop_front();
      // Done under the same lock as the removal from the queue: once the other thread sees the
      // queue empty, the buffer is already back and its next take can reuse it.
      PieceBufferPool::giveBack(std::move(piece));  // before the room is seen, as the transport does
      changed.notify_all();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    std::unique_lock lock(mutex);
    // Waits for an empty queue, so one piece at most is waiting while the next is prepared.
    changed.wait(lock, [&] { return handedOver.size() < 1; });
    // take runs outside the test's mutex, so this lock does not cover the pool's own work.
    lock.unlock();
    std::string piece = pool.take(large);
    lock.lock();
    storages.insert(piece.data());
    handedOver.push_back(std::move(piece));
    changed.notify_all();
  }
  writer.join();
  // 200 rounds may show two different addresses at most; more would mean that take made new
  // buffers while old ones were free.
  EXPECT_LE(storages.size(), 2u);
  EXPECT_LE(pool.keptCount(), 2u);
}
