/*
 * Checks with a non-fatal expectation that one answer came, and returns a default record when
 * there is none.
 */
#include "tests/support/RecordingCall.h"

#include <gtest/gtest.h>

namespace testsupport {

RecordedAnswer RecordingCall::only() const {
  auto all = answers();
  EXPECT_EQ(all.size(), 1u) << "answers to " << call->pluginName() << "." << call->methodName();
  return all.empty() ? RecordedAnswer{} : all.front();
}

}  // namespace testsupport
