// The wire reader (parseJson) beside a baseline doing the same work: the
// library reader's SAX interface building the same bridge values, as the
// bridge did before. Prints the best of several runs and the ratio.
//   build/bench/bridge/bench_json_read [MiB]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/BridgeJson.h"

namespace {

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;

// Baseline: nlohmann's SAX events straight into BridgeValues.
class Baseline : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled when the outermost value is complete; until then the open containers live on the stack.
  BridgeValue result;
  bool null() override { return put(BridgeValue()); }
  bool boolean(bool value) override { return put(BridgeValue(value)); }
  bool number_integer(number_integer_t value) override { return put(BridgeValue(static_cast<long long>(value))); }
  // The library reports non-negative integers here and negative ones through number_integer: in
  // the small message below, 42 arrives here and -12 there.
  bool number_unsigned(number_unsigned_t value) override {
    return put(BridgeValue(static_cast<unsigned long long>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override { return put(BridgeValue(double(value))); }
  bool string(string_t& value) override { return put(BridgeValue(std::move(value))); }
  bool binary(binary_t&) override { return put(BridgeValue()); }
  bool start_object(std::size_t) override {
    stack_.push_back({BridgeValue(BridgeObject{}), {}});
    return true;
  }
  // The name waits in the frame of the enclosing object until its value is complete. A nested
  // object gets a frame of its own, so its keys cannot overwrite this one.
  bool key(string_t& value) override {
    stack_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    stack_.push_back({BridgeValue(BridgeArray{}), {}});
    return true;
  }
  bool end_array() override { return finish(); }
  // Returning false makes sax_parse return false, which compare() turns into an abort.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One container still being read, with the member name waiting for its value; the name stays
  // empty for an array.
  struct Frame {
    BridgeValue value;
    std::string key;
  };
  // Delivers a complete value to the innermost open container, or to the result when none is open.
  // It returns true so that the parser goes on.
  bool put(BridgeValue value) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    // Frames are pushed only for arrays and objects, so whatever is not an array here is an
    // object.
    if (auto* array = stack_.back().value.asArray())
      array->push_back(std::move(value));
    else
      stack_.back().value.asObject()->set(std::move(stack_.back().key), std::move(value));
    return true;
  }
  // Closes the innermost container. It must leave the stack before put() runs, because put()
  // attaches to the top frame: the inner object of {"options":{...}} then lands in the outer one,
  // under the key still waiting there.
  bool finish() {
    BridgeValue done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }
  std::vector<Frame> stack_;
};

// Takes the shortest run, as interruptions by other work can only lengthen one.
double bestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void compare(const char* what, const std::string& text, int repeat, int runs) {
  double ours = bestOf(runs, [&] {
    for (int i = 0; i < repeat; ++i)
      if (!bridge::parseJson(text)) std::abort();
  });
  double baseline = bestOf(runs, [&] {
    for (int i = 0; i < repeat; ++i) {
      // A new builder for each parse, as the stack and result must start out empty.
      Baseline builder;
      if (!nlohmann::json::sax_parse(text, &builder)) std::abort();
    }
  });
  double mib = double(text.size()) * repeat / (1 << 20);
  std::printf("%-34s parseJson %8.1f MiB/s   baseline %8.1f MiB/s   %.1fx faster\n", what, mib / ours,
              mib / baseline, baseline / ours);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  std::string base64;
  base64.reserve(mib << 20);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The multiplication and shift scatter the letters while keeping the text the same on each run;
  // & 63 keeps the index within the 64 letters.
  for (std::size_t i = 0; i < (mib << 20); ++i) base64 += alphabet[(i * 2654435761u >> 7) & 63];
  std::string writeFile = "{\"type\":\"call\",\"id\":1,\"plugin\":\"Filesystem\",\"method\":\"writeFile\",\"options\":{"
                          "\"path\":\"big.bin\",\"directory\":\"DOCUMENTS\",\"data\":\"" + base64 + "\"}}";
  // Small, but it passes through escapes, a negative number, an exponent, null, booleans and a
  // nested array.
  std::string small = "{\"type\":\"call\",\"id\":42,\"plugin\":\"Filesystem\",\"method\":\"stat\",\"options\":{"
                      "\"path\":\"notes/caf\\u00e9 \\\"draft\\\".txt\",\"directory\":\"DOCUMENTS\",\"recursive\":true,"
                      "\"offset\":-12,\"size\":1.5e3,\"tags\":[\"a\",\"b\",null,false]}}";
  std::printf("JSON reader, best of 5 runs\n");
  compare(("writeFile with " + std::to_string(mib) + " MiB of Base64").c_str(), writeFile, 1, 5);
  compare("small call message (x 200000)", small, 200000, 5);
  return 0;
}
