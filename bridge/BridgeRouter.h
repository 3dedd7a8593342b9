// BridgeRouter: carries the wire protocol between connections and plugins.
//
// receive() takes one message text from a connection: calls are delivered to
// their plugin on a worker thread (those of quick methods, BridgeMethod::
// quick, on the caller's thread before receive() returns) and answered to
// the connection that made them; listen/unlisten register that connection's
// listeners; cancel ends an open call of that connection; system actions go
// to the registered SystemActions; anything it cannot understand is answered
// with an "error" message and the connection goes on.
//
// Ids: each connection keeps one table of the ids of its open calls and
// system messages. An id enters it when its message arrives and leaves it
// exactly when its last answer is handed to the connection, so an id may be
// used again as soon as that answer has arrived; a message whose id is in
// the table is answered with an "error" and not acted on.
//
// Events go to every connection listening for them; events kept until
// consumed wait here, at most maxHeldEventsPerName of each name (the most
// recent), until a listener for their name registers.
//
// All members are thread-safe. The router sends nothing while it holds its
// lock: messages are queued in order on their connection under the lock and
// written after it has been released. Answers hold the router's state
// weakly, so an answer that comes during or after shutdown is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeJson.h"
#include "bridge/BridgeValue.h"
#include "bridge/CallTrace.h"
#include "bridge/Connection.h"
#include "bridge/SystemActions.h"
#include "platform/Clock.h"

namespace bridge {

class Bridge;
class WorkerPool;
enum class Retention;

class BridgeRouter {
 public:
  using ConnectionId = std::uint64_t;
  static constexpr std::size_t maxQuotedInput = 200;
  static constexpr std::size_t maxHeldEventsPerName = 64;

  explicit BridgeRouter(Bridge& bridge);
  ~BridgeRouter();
  BridgeRouter(const BridgeRouter&) = delete;
  BridgeRouter& operator=(const BridgeRouter&) = delete;

  // Attaches a connection and sends it the "ready" message (the plugins must
  // have loaded). Only a device's connection may send "system" actions.
  ConnectionId open(std::shared_ptr<Connection> connection, ConnectionRole role = ConnectionRole::device);
  void receive(ConnectionId connection, std::string_view message);
  // The same for a message in a block handed over with it (`owner` keeps it
  // alive): it is parsed in place (parseJsonInPlace), so a large string in
  // it reaches its plugin where it was read, never copied. Answers and
  // errors are those of the form above.
  void receive(ConnectionId connection, std::shared_ptr<char> owner, char* message, std::size_t size);
  // Ends a connection: its listeners go, its open calls are cancelled (as by
  // "cancel"; their answers are dropped).
  void close(ConnectionId connection);

  void deliverEvent(const std::string& plugin, const std::string& event, std::optional<BridgeObject> data,
                    Retention retention);
  // Sends a message (a "ui" message, say) to every open connection.
  void broadcast(const BridgeObject& message);
  // Messages sent to each new connection right after "ready", in order with
  // broadcasts (the current state of native UI, say); the greetings' messages
  // go in the order the greetings were added. A greeting runs under the
  // router's lock, so it must not call the router.
  using Greeting = std::function<std::vector<BridgeObject>()>;
  void addGreeting(Greeting greeting);

  SystemActions& systemActions() { return systemActions_; }
  // Hears every call and answer; set before the first connection opens.
  // Called outside the router's lock.
  void setCallObserver(CallObserver observer);
  // Told each time openCallCount() falls to 0 (the last open call answered
  // or dropped with its connection), on the thread that ended it, outside
  // the router's lock; set before the first connection opens.
  using QuietObserver = std::function<void()>;
  void setQuietObserver(QuietObserver observer);
  // Whether some connection listens for that event.
  bool hasListener(std::string_view plugin, std::string_view event) const;

  // Calls and system messages not yet answered for the last time.
  std::size_t openCallCount() const;
  // Events held for listeners that have not registered yet.
  std::size_t heldEventCount() const;
  // Waits until no call is open, up to `timeout`; true when none is.
  bool waitUntilNoOpenCalls(platform::Duration timeout);
  // Stops delivering: the workers finish what they run and are joined; a
  // call that arrives later, quick or not, is dropped (and so answered by
  // the bridge).
  void shutdown();

  std::string readyMessage() const;

 private:
  struct ConnectionState;
  struct State;
  class Responder;

  std::shared_ptr<ConnectionState> find(ConnectionId id) const;
  void sendError(ConnectionState& connection, const std::string& message);
  // A parsed message; `quotable` is its text, or at least its start as far
  // as an error quotes it (quoteForError).
  void dispatch(const std::shared_ptr<ConnectionState>& connection, platform::Result<BridgeValue, JsonError> parsed,
                std::string_view quotable, std::size_t bytes);
  // Registers `key` as open on the connection; false (and an "error" sent)
  // when it already is, or when the connection has closed.
  bool registerOpen(ConnectionState& connection, const std::string& key, bool isCall);
  void handleCall(const std::shared_ptr<ConnectionState>& connection, BridgeObject& message, std::size_t bytes);
  void handleListen(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message, bool listen);
  void handleCancel(ConnectionState& connection, const BridgeObject& message);
  void handleSystem(const std::shared_ptr<ConnectionState>& connection, const BridgeObject& message);

  Bridge& bridge_;
  SystemActions systemActions_;
  std::shared_ptr<State> state_;
  std::unique_ptr<WorkerPool> workers_;
};

std::string quoteForError(std::string_view input);

}  // namespace bridge
