// BridgeLog: the bridge's console log.
//
// print(a, b, c) writes the items separated by blanks and ended by a line
// break, as one line, to the log sink (standard error unless a test or the
// host installs another). Safe to call from any thread; lines never interleave.
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace bridge {

class BridgeLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  template <class... Items>
  static void print(const Items&... items) {
    std::ostringstream line;
    bool first = true;
    ((line << (first ? "" : " ") << items, first = false), ...);
    line << '\n';
    write(line.str());
  }

  // Replaces the sink; returns the previous one. An empty sink restores
  // standard error.
  static Sink setSink(Sink sink);

 private:
  static void write(const std::string& line);
};

}  // namespace bridge
