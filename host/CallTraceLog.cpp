/*
 * Turns trace records into lines of text and writes them to a stream. callTraceLog() hands out the
 * observer, which has formatCallTrace() build the line and adds the newline before the write.
 */
#include "host/CallTraceLog.h"

#include <chrono>

namespace host {
namespace {

constexpr std::size_t maxShownId = 64;

const char* outcome(const bridge::CallTrace& trace) {
  switch (trace.kind) {
    case bridge::CallTrace::Kind::call: return "call";
    case bridge::CallTrace::Kind::resolve: return trace.keepAlive ? "keepAlive" : "resolve";
    case bridge::CallTrace::Kind::reject: return "reject";
  }
  return "?";
}

// Names and codes come from the web layer or a plugin: control characters
// would break the one-line form.
void appendClean(std::string& out, std::string_view text, std::size_t limit = std::string_view::npos) {
  // Text of exactly the limit stays whole; with a limit of 64, a 65th character is replaced by the
  // dots.
  std::size_t shown = 0;
  for (char c : text) {
    if (shown++ == limit) {
      out += "...";
      return;
    }
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare below 0x20 and
    // become question marks.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
}

}  // namespace

std::string formatCallTrace(const bridge::CallTrace& trace) {
  std::string line = "gangway-host: [" + std::to_string(trace.connection) + "] " + outcome(trace) + " ";
  appendClean(line, trace.id, maxShownId);
  line += ' ';
  appendClean(line, trace.plugin, maxShownId);
  line += '.';
  appendClean(line, trace.method, maxShownId);
  if (trace.code) {
    line += " code ";
    appendClean(line, *trace.code, maxShownId);
  }
  if (trace.kind != bridge::CallTrace::Kind::call) {
    // Cut, not rounded: 1059 microseconds give 1 and 59 / 10 = 5, printed as 1.05 ms.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(trace.elapsed).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, " %lld.%02lld ms", static_cast<long long>(micros / 1000),
                  static_cast<long long>(micros % 1000 / 10));
    line += duration;
  }
  line += ' ' + std::to_string(trace.bytes) + " B";
  return line;
}

bridge::CallObserver callTraceLog(std::FILE* out) {
  // The observer keeps the bare pointer, so the stream must stay open for as long as the observer
  // can be called.
  return [out](const bridge::CallTrace& trace) {
    std::string line = formatCallTrace(trace) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  };
}

}  // namespace host
