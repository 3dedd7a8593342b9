// BridgeMethod: one entry of a plugin's method table.
#pragma once

#include <string>

namespace bridge {

enum class ReturnType {
  promise,   // answered once
  callback,  // answered several times while the call is kept alive
};

inline const char* returnTypeName(ReturnType type) {
  switch (type) {
    case ReturnType::promise: return "promise";
    case ReturnType::callback: return "callback";
  }
  return "promise";
}

struct BridgeMethod {
  std::string name;
  ReturnType returnType = ReturnType::promise;
  // A quick method answers (or hands its work on) at once and never waits:
  // no file, network, lock held by slow work or person. The router runs it on
  // the thread that received the call (a connection's I/O thread), without
  // the hand-off to a worker and back; every other method runs on a worker.
  bool quick = false;
};

}  // namespace bridge
