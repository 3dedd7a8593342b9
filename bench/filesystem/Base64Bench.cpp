// Base64 encoding and decoding of 256 MiB, side by side with coreutils
// `base64 -w0` and `base64 -d` on the same data; prints MiB/s and ratios.
#include <cstdio>
#include <string>

#include "bench/filesystem/BenchSupport.h"
#include "bridge/Base64.h"

using namespace benchsupport;

int main(int argc, char** argv) {
  // The argument is in MiB, and the shift turns it into bytes: 256 becomes 268,435,456.
  std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 256) << 20;
  ScratchDir dir;
  std::string raw = dir / "raw.bin", encodedPath = dir / "encoded.txt";
  writeRandomFile(raw, size);

  std::string bytes(size, '\0');
  {
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    // A short read ends the benchmark, since both sides must work on the same data.
    if (!f || std::fread(bytes.data(), 1, size, f) != size) return 1;
    std::fclose(f);
  }
  // Allocated and filled before the clock starts, so the encodeInto runs measure encoding alone.
  std::string encoded(bridge::Base64::encodedLength(size), '\0');
  double encodeIntoSeconds = bestOf(5, [&] { bridge::Base64::encodeInto(bytes.data(), size, encoded.data()); });
  // Here each run also pays for creating its result, which then replaces the previous text.
  double encodeSeconds = bestOf(5, [&] { encoded = bridge::Base64::encode(bytes); });
  {
    // Gives base64 -d the very text that decode() reads from memory; writing it is not timed.
    std::FILE* f = std::fopen(encodedPath.c_str(), "wb");
    std::fwrite(encoded.data(), 1, encoded.size(), f);
    std::fclose(f);
  }
  std::optional<bridge::Base64::Bytes> decoded;
  double decodeSeconds = bestOf(5, [&] { decoded = bridge::Base64::decode(encoded); });
  if (!decoded || decoded->size() != size) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }

  // A command's time includes starting a shell and the program and reading the file, none of which
  // is part of the Gangway times.
  double encodeBaseline = bestOfCommand(5, "base64 -w0 '" + raw + "' >/dev/null");
  double decodeBaseline = bestOfCommand(5, "base64 -d '" + encodedPath + "' >/dev/null");

  std::printf("Base64 of %.0f MiB (best of 5)\n", mib(size));
  std::printf("  encode into a buffer: Gangway %8.1f MiB/s   base64 -w0 %8.1f MiB/s   ratio %.2fx (target >= 1x)\n",
              mib(size) / encodeIntoSeconds, mib(size) / encodeBaseline, encodeBaseline / encodeIntoSeconds);
  std::printf("  encode to a new text: Gangway %8.1f MiB/s   base64 -w0 %8.1f MiB/s   ratio %.2fx (target >= 1x)\n",
              mib(size) / encodeSeconds, mib(size) / encodeBaseline, encodeBaseline / encodeSeconds);
  std::printf("  decode to new bytes:  Gangway %8.1f MiB/s   base64 -d  %8.1f MiB/s   ratio %.2fx\n", mib(size) / decodeSeconds,
              mib(size) / decodeBaseline, decodeBaseline / decodeSeconds);
  return 0;
}
