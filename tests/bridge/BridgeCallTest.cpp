/*
 * Drives a BridgeCall against a recorder that keeps the answers it receives. The tests cover
 * strict reading of options, the rule that one last answer ends a call, release without an answer,
 * and cancelling. Where log lines matter, a test swaps in its own sink before it acts and puts the
 * previous one back before its local variables go. The racing tests join their threads before they
 * read the recorder.
 */
#include "bridge/BridgeCall.h"

#include <gtest/gtest.h>

#include <thread>

#include "bridge/BridgeLog.h"
#include "tests/support/RecordingCall.h"

using namespace bridge;

namespace {

// Besides the plain kinds, this holds look-alikes that a lenient reader would convert: 0 for
// false, "12" for a number and "true" for a boolean. "big" is 2^64 - 1, which fits an unsigned
// 64-bit integer but no signed one. The key "missing" must stay out, since the tests below use it
// as the absent option.
BridgeObject sampleOptions() {
  return BridgeObject{{"text", "hello"},      {"empty", ""},       {"int", 42},
                      {"negative", -7},       {"double", 2.5},     {"flag", true},
                      {"zero", 0},            {"null", nullptr},   {"array", BridgeArray{1, "two"}},
                      {"object", BridgeObject{{"a", 1}}}, {"big", 18446744073709551615ull}, {"stringNumber", "12"},
                      {"stringBool", "true"}};
}

// The responder must stay declared before the call: members are initialised in declaration order,
// and the call's initialiser reads the responder.
struct CallFixture {
  std::shared_ptr<testsupport::CallRecorder> responder = std::make_shared<testsupport::CallRecorder>();
  BridgeCall call{BridgeValue(1), "Test", "method", sampleOptions(), responder};
};

}  // namespace

// Each getter yields a value only for its own kind; everything else is absent.
TEST(BridgeCallGetters, AreStrictAboutKinds) {
  CallFixture f;
  // An integer sets both isInt and isDouble, because getDouble takes whole numbers too, while
  // getInt refuses 2.5.
  struct Row {
    const char* key;
    bool isString, isInt, isDouble, isBool, isArray, isObject;
  };
  const Row rows[] = {
      {"text", true, false, false, false, false, false},
      {"empty", true, false, false, false, false, false},
      {"int", false, true, true, false, false, false},
      {"negative", false, true, true, false, false, false},
      {"double", false, false, true, false, false, false},
      {"flag", false, false, false, true, false, false},
      {"zero", false, true, true, false, false, false},  // 0 is no boolean
      {"null", false, false, false, false, false, false},
      {"array", false, false, false, false, true, false},
      {"object", false, false, false, false, false, true},
      {"big", false, false, true, false, false, false},  // above the signed range: no integer
      {"stringNumber", true, false, false, false, false, false},
      {"stringBool", true, false, false, false, false, false},
      {"missing", false, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // Presence is compared rather than the value, so "" and 0 count as found.
    EXPECT_EQ(f.call.getString(row.key).has_value(), row.isString);
    EXPECT_EQ(f.call.getInt(row.key).has_value(), row.isInt);
    EXPECT_EQ(f.call.getDouble(row.key).has_value(), row.isDouble);
    EXPECT_EQ(f.call.getBool(row.key).has_value(), row.isBool);
    EXPECT_EQ(f.call.getArray(row.key).has_value(), row.isArray);
    EXPECT_EQ(f.call.getObject(row.key).has_value(), row.isObject);
  }
}

TEST(BridgeCallGetters, DefaultsStandInForAbsentOrOtherKinds) {
  CallFixture f;
  EXPECT_EQ(f.call.getString("text", "d"), "hello");
  EXPECT_EQ(f.call.getString("int", "d"), "d");
  EXPECT_EQ(f.call.getString("missing", "d"), "d");
  EXPECT_EQ(f.call.getInt("int", 5), 42);
  // 2.5 is not cut to 2; a number with a fraction counts as another kind.
  EXPECT_EQ(f.call.getInt("double", 5), 5);
  EXPECT_EQ(f.call.getInt("stringNumber", 5), 5);
  EXPECT_EQ(f.call.getBool("flag", false), true);
  // The default is the opposite of what a conversion would give: 0 read as false would return
  // false here, and "true" read as a boolean would return true on the next line.
  EXPECT_EQ(f.call.getBool("zero", true), true);
  EXPECT_EQ(f.call.getBool("stringBool", false), false);
  EXPECT_DOUBLE_EQ(*f.call.getDouble("double"), 2.5);
  EXPECT_DOUBLE_EQ(*f.call.getDouble("int"), 42.0);
}

TEST(BridgeCallAnswers, FirstAnswerEndsACallWithoutKeepAlive) {
  std::vector<std::string> logged;
  auto previous = BridgeLog::setSink([&](const std::string& line) { logged.push_back(line); });
  CallFixture f;
  f.call.resolve(BridgeObject{{"x", 1}});
  f.call.resolve();
  f.call.reject("late");
  f.call.unimplemented();
  // Put back before the checks, because a failing ASSERT leaves the test at once and the sink
  // refers to the local vector.
  BridgeLog::setSink(previous);
  ASSERT_EQ(f.responder->size(), 1u);
  EXPECT_FALSE(f.responder->answers()[0].rejected());
  EXPECT_EQ(*f.responder->answers()[0].data, (BridgeObject{{"x", 1}}));
  EXPECT_FALSE(f.responder->answers()[0].keepAlive);
  EXPECT_TRUE(f.call.isFinished());
  // Four answers were given and one was recorded, which leaves 4 - 1 = 3 lines.
  EXPECT_EQ(logged.size(), 3u);  // each dropped answer is logged
}

// The flag in force at the time of a resolve is recorded with that answer and decides whether the
// call goes on. Here the answers carry true, true, false, and the fourth resolve comes too late.
TEST(BridgeCallAnswers, KeepAliveAllowsResolvesUntilClearedOrRejected) {
  CallFixture f;
  f.call.setKeepAlive(true);
  f.call.resolve(BridgeObject{{"data", "a"}});
  f.call.resolve(BridgeObject{{"data", "b"}});
  EXPECT_FALSE(f.call.isFinished());
  // Clearing the flag sends nothing and does not end the call; the next resolve does, even with
  // empty data.
  f.call.setKeepAlive(false);
  f.call.resolve(BridgeObject{{"data", ""}});
  f.call.resolve(BridgeObject{{"data", "dropped"}});
  ASSERT_EQ(f.responder->size(), 3u);
  EXPECT_TRUE(f.responder->answers()[0].keepAlive);
  EXPECT_TRUE(f.responder->answers()[1].keepAlive);
  EXPECT_FALSE(f.responder->answers()[2].keepAlive);

  // A reject ends the call although keep-alive is still on, so the resolve after it is dropped:
  // two answers, not three.
  CallFixture g;
  g.call.setKeepAlive(true);
  g.call.resolve();
  g.call.reject("failed", "CODE");
  g.call.resolve();
  ASSERT_EQ(g.responder->size(), 2u);
  EXPECT_TRUE(g.responder->answers()[1].rejected());
  EXPECT_TRUE(g.call.isFinished());
}

TEST(BridgeCallAnswers, RejectionCarriesMessageCodeErrorAndData) {
  CallFixture f;
  f.call.reject("Broken", "E1", platform::PlatformError{"POSIX", 2, "No such file"}, BridgeObject{{"k", "v"}});
  // Copied out of the list, so the checks below do not depend on how long the result of answers()
  // lives.
  const auto rejection = f.responder->answers().at(0).rejection;
  EXPECT_EQ(rejection.message, "Broken");
  EXPECT_EQ(rejection.code, "E1");
  EXPECT_EQ(rejection.underlyingError->code, 2);
  EXPECT_EQ(*rejection.data, (BridgeObject{{"k", "v"}}));

  // The caller may replace the message of unimplemented, but the code stays UNIMPLEMENTED.
  CallFixture g, h;
  g.call.unimplemented();
  h.call.unimplemented("Not on this platform");
  EXPECT_EQ(g.responder->answers().at(0).rejection.message, "Not implemented");
  EXPECT_EQ(g.responder->answers().at(0).rejection.code, "UNIMPLEMENTED");
  EXPECT_EQ(h.responder->answers().at(0).rejection.message, "Not on this platform");
  EXPECT_EQ(h.responder->answers().at(0).rejection.code, "UNIMPLEMENTED");
}

// Answers racing from several threads still produce exactly one.
TEST(BridgeCallAnswers, ConcurrentAnswersYieldExactlyOne) {
  auto previous = BridgeLog::setSink([](const std::string&) {});
  // A finished call takes no further answer, so a new one is built for each round; many rounds
  // give the threads more chances to collide.
  for (int round = 0; round < 50; ++round) {
    CallFixture f;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Threads 1 and
    // 3 resolve, 0 and 2 reject.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { i % 2 ? f.call.resolve() : f.call.reject("x"); });
    // The threads use the fixture by reference, so they must end before it is read or destroyed.
    for (auto& t : threads) t.join();
    ASSERT_EQ(f.responder->size(), 1u);
  }
  BridgeLog::setSink(previous);
}

// The last holder letting go of an unanswered call answers it with the
// bridge's rejection and logs plugin and method; an answered call says nothing.
TEST(BridgeCallLifetime, AnUnansweredCallRejectsItselfWhenReleased) {
  std::vector<std::string> log;
  auto previous = BridgeLog::setSink([&](const std::string& line) { log.push_back(line); });
  // The answer count includes the bridge's own rejection: the kept-alive row has one resolve plus
  // that rejection, hence 2.
  struct Row {
    const char* reason;
    std::function<void(BridgeCall&)> before;
    std::size_t answers;
    bool droppedLast;
  };
  const Row rows[] = {
      {"never answered", [](BridgeCall&) {}, 1, true},
      {"kept alive, then let go", [](BridgeCall& c) { c.setKeepAlive(true), c.resolve(); }, 2, true},
      {"resolved", [](BridgeCall& c) { c.resolve(); }, 1, false},
      {"rejected", [](BridgeCall& c) { c.reject("no"); }, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    log.clear();
    auto recorder = std::make_shared<testsupport::CallRecorder>();
    {
      // This is the only holder of the call, so the end of the block releases it. The recorder is
      // held outside and can still be read afterwards.
      auto call = std::make_shared<BridgeCall>(BridgeValue(3), "Toy", "work", BridgeObject{}, recorder);
      row.before(*call);
    }
    auto answers = recorder->answers();
    ASSERT_EQ(answers.size(), row.answers);
    // The code is compared as well, since the row that rejects by itself also ends in a rejection,
    // but not with DROPPED.
    EXPECT_EQ(answers.back().rejected() && answers.back().rejection.code == "DROPPED", row.droppedLast);
    if (row.droppedLast) {
      EXPECT_EQ(answers.back().rejection.message, BridgeCall::droppedMessage);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], "Gangway: call 3 (Toy.work) was dropped without an answer; rejected with DROPPED\n");
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
  BridgeLog::setSink(previous);
}

TEST(BridgeCallCancel, RejectsOnceRunsHandlersAndDropsLateAnswersQuietly) {
  std::vector<std::string> log;
  auto previous = BridgeLog::setSink([&](const std::string& line) { log.push_back(line); });
  CallFixture f;
  int early = 0, late = 0;
  f.call.onCancel([&] { ++early; });
  EXPECT_FALSE(f.call.isCancelled());
  // True tells the caller that this cancel ended the call; the second one below returns false and
  // does not run the handler again.
  EXPECT_TRUE(f.call.cancel());
  EXPECT_TRUE(f.call.isCancelled());
  EXPECT_FALSE(f.call.cancel());  // once
  f.call.onCancel([&] { ++late; });  // already cancelled: runs at once
  // Answers after a cancel are dropped without a log line, unlike those after a normal end,
  // because a plugin may not have noticed the cancel yet.
  f.call.resolve();
  f.call.reject("late");
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
  auto answers = f.responder->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].rejection.message, BridgeCall::canceledMessage);
  EXPECT_EQ(answers[0].rejection.code, "CANCELED");
  EXPECT_TRUE(log.empty());
  BridgeLog::setSink(previous);
}

TEST(BridgeCallCancel, ACallThatEndedIsNotCancelledAndItsHandlersNeverRun) {
  CallFixture f;
  int runs = 0;
  f.call.onCancel([&] { ++runs; });
  f.call.resolve();
  EXPECT_FALSE(f.call.cancel());
  // On a cancelled call a late handler runs at once; on one that ended by an answer it does not
  // run, whether added before or after the end.
  f.call.onCancel([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(f.responder->size(), 1u);
  EXPECT_TRUE(f.responder->answers()[0].resolved);
}

// A cancel racing the plugin's answers: exactly one last answer, and a
// kept-alive stream never has an answer after its last.
TEST(BridgeCallCancel, RacingTheLastAnswerStillYieldsExactlyOne) {
  auto previous = BridgeLog::setSink([](const std::string&) {});
  for (int round = 0; round < 200; ++round) {
    CallFixture f;
    f.call.setKeepAlive(true);
    // Without a cancel this gives six answers: five kept alive and a last one. A cancel that wins
    // cuts the stream short with a rejection, so between one and six are recorded.
    std::thread plugin([&] {
      for (int i = 0; i < 5; ++i) f.call.resolve();
      f.call.setKeepAlive(false);
      f.call.resolve();
    });
    std::thread canceller([&] { f.call.cancel(); });
    plugin.join();
    canceller.join();
    auto answers = f.responder->answers();
    ASSERT_FALSE(answers.empty());
    // Counts the answers that end a stream. One such answer, found at the back of the list, proves
    // that nothing followed it.
    std::size_t last = 0;
    for (std::size_t i = 0; i < answers.size(); ++i)
      if (answers[i].rejected() || !answers[i].keepAlive) ++last;
    EXPECT_EQ(last, 1u);
    EXPECT_TRUE(answers.back().rejected() || !answers.back().keepAlive);
  }
  BridgeLog::setSink(previous);
}
