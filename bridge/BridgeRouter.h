// BridgeRouter: carries the wire protocol between connections and plugins.
//
// receive() takes one message text from a connection: calls are delivered to
// their plugin on a worker thread and answered to the connection that made
// them; listen/unlisten register that connection's listeners; system actions
// go to the registered SystemActions; anything it cannot understand is
// answered with an "error" message and the connection goes on. Events go to
// every connection listening for them; events kept until consumed wait here
// until a listener for their name registers. All members are thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/BridgeValue.h"
#include "bridge/CallTrace.h"
#include "bridge/Connection.h"
#include "bridge/WorkerPool.h"
#include "platform/Clock.h"

namespace bridge {

class Bridge;
enum class Retention;

// Handlers of "system" actions by name. A handler gets the whole message and
// a completion to call once, from any thread: with no error the action is
// answered with a resolve, with one, a reject carrying that message.
class SystemActions {
 public:
  using Done = std::function<void(std::optional<std::string> error, std::optional<BridgeObject> data)>;
  using Handler = std::function<void(const BridgeObject& message, Done done)>;
  void add(std::string action, Handler handler);
  const Handler* find(std::string_view action) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

class BridgeRouter {
 public:
  using ConnectionId = std::uint64_t;
  static constexpr std::size_t maxQuotedInput = 200;

  explicit BridgeRouter(Bridge& bridge);
  ~BridgeRouter();

  // Attaches a connection and sends it the "ready" message (the plugins must
  // have loaded).
  ConnectionId open(std::shared_ptr<Connection> connection);
  void receive(ConnectionId connection, std::string_view message);
  // Ends a connection: its listeners go, its open calls are forgotten (their
  // answers are dropped).
  void close(ConnectionId connection);

  void deliverEvent(const std::string& plugin, const std::string& event, std::optional<BridgeObject> data,
                    Retention retention);
  // Sends a message (a "ui" message, say) to every open connection.
  void broadcast(const BridgeObject& message);
  // Messages sent to each new connection right after "ready", in order with
  // broadcasts (the current state of native UI, say). The greeting runs
  // under the router's lock, so it must not call the router.
  using Greeting = std::function<std::vector<BridgeObject>()>;
  void setGreeting(Greeting greeting);

  SystemActions& systemActions() { return systemActions_; }
  // Hears every call and answer; set before the first connection opens.
  void setCallObserver(CallObserver observer) { observer_ = std::move(observer); }
  // Whether some connection listens for that event.
  bool hasListener(std::string_view plugin, std::string_view event) const;

  std::size_t openCallCount() const;
  // Waits until no call is open, up to `timeout`; true when none is.
  bool waitUntilNoOpenCalls(platform::Duration timeout);
  // Stops delivering: the workers finish what they run and are joined.
  void shutdown();

  std::string readyMessage() const;

 private:
  struct ConnectionState;
  class Responder;
  struct HeldEvent {
    std::string plugin, event;
    std::optional<BridgeObject> data;
  };

  std::shared_ptr<ConnectionState> find(ConnectionId id) const;
  void sendError(ConnectionState& connection, const std::string& message);
  void handleCall(const std::shared_ptr<ConnectionState>& connection, BridgeObject& message, std::size_t bytes);
  void handleListen(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message, bool listen);
  void handleSystem(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message);
  void callEnded(ConnectionState& connection, const std::string& key);

  Bridge& bridge_;
  SystemActions systemActions_;
  WorkerPool workers_;
  mutable std::mutex mutex_;
  std::condition_variable callsChanged_;
  std::map<ConnectionId, std::shared_ptr<ConnectionState>> connections_;
  std::vector<HeldEvent> heldEvents_;
  Greeting greeting_;
  CallObserver observer_;
  ConnectionId nextConnection_ = 1;
  std::size_t openCalls_ = 0;
};

std::string quoteForError(std::string_view input);

}  // namespace bridge
