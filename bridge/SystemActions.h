// SystemActions: the handlers of "system" messages, by action name.
//
// A handler gets the whole message and a completion to run once, from any
// thread: with no error the message is answered with a resolve (with the
// data, when there is some), with one, a reject carrying that message. A
// completion that is let go without running answers with the bridge's
// dropped-call rejection (see BridgeCall). Handlers are added while the host
// starts; add and find are thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/BridgeValue.h"
#include "platform/OnceCallback.h"

namespace bridge {

class SystemActions {
 public:
  using Done = platform::OnceCallback<void(std::optional<std::string> error, std::optional<BridgeObject> data)>;
  using Handler = std::function<void(const BridgeObject& message, Done done)>;

  void add(std::string action, Handler handler);
  // The handler of `action`, nullptr when there is none. Stays valid until
  // the same action is added again.
  const Handler* find(std::string_view action) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace bridge
