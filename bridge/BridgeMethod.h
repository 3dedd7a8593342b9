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
};

}  // namespace bridge
