// A BridgeCall whose answers are recorded in order, for in-process tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeCall.h"

namespace testsupport {

// One answer of either kind; `resolved` tells which fields count. Empty `data` on a resolved
// answer means the call resolved without an object, which differs from resolving with an empty
// one.
struct RecordedAnswer {
  bool resolved = false;
  std::optional<bridge::BridgeObject> data;  // resolves
  bool keepAlive = false;
  bridge::BridgeRejection rejection;  // rejects
};

// Appends each answer, so a call answered twice shows up as two entries. There is no lock: answers
// must arrive on the test's thread or be synchronized with it by the test.
class RecordingResponder : public bridge::CallResponder {
 public:
  void callResolved(const bridge::BridgeCall&, std::optional<bridge::BridgeObject> data, bool keepAlive) override {
    answers.push_back(RecordedAnswer{true, std::move(data), keepAlive, {}});
  }
  void callRejected(const bridge::BridgeCall&, const bridge::BridgeRejection& rejection) override {
    answers.push_back(RecordedAnswer{false, std::nullopt, false, rejection});
  }
  std::vector<RecordedAnswer> answers;
};

struct RecordingCall {
  RecordingCall(std::string method, bridge::BridgeObject options)
      : responder(std::make_shared<RecordingResponder>()),
        call(std::make_shared<bridge::BridgeCall>(bridge::BridgeValue(1), "Filesystem", std::move(method),
                                                  std::move(options), responder)) {}
  // Declared before `call`, whose initializer passes this pointer on; swapping the two would hand
  // over an uninitialized responder.
  std::shared_ptr<RecordingResponder> responder;
  bridge::BridgeCallPtr call;
  // A view of the live list, which grows as further answers arrive.
  const std::vector<RecordedAnswer>& answers() const { return responder->answers; }
};

}  // namespace testsupport
