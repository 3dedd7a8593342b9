// The Filesystem plugin in-process through BridgeCall, side by side with
// Node.js on the same files:
//   readFile of 256 MiB (Base64 answer)  vs  fs.readFileSync(f).toString('base64')
//   readFileInChunks of 1 GiB            memory peak and throughput against readFile
//   readdir of 10,000 files              vs  readdirSync + statSync of each entry
// Usage: bench_filesystem [readFile MiB] [chunked MiB] [files]
#include <cstdio>
#include <string>

#include "FilesystemPlugin/FilesystemPlugin.h"
#include "TAVFilesystemLib/TAVFILEManager.h"
#include "bench/filesystem/BenchSupport.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"

using namespace benchsupport;
using bridge::BridgeObject;

namespace {

// Keeps the size of what each answer carried, and drops the content.
class CountingResponder : public bridge::CallResponder {
 public:
  // Adds to the totals instead of replacing them, because a chunked read resolves the same call
  // several times, with one piece of the content in each answer.
  void callResolved(const bridge::BridgeCall&, std::optional<BridgeObject> data, bool) override {
    ++answers;
    if (!data) return;
    // Counts the characters of the text as sent, so for Base64 this is the encoded length and not
    // the size of the file.
    if (const auto* value = data->find("data"); value && value->asString()) bytes += value->asString()->size();
    if (const auto* files = data->find("files"); files && files->asArray()) entries += files->asArray()->size();
    // A listing comes as JSON text: one object per entry, each opening with
    // its "ctime" (a name cannot hold that text unescaped).
    if (const auto* files = data->find("files"); files && files->asJsonText())
      for (std::size_t at = files->asJsonText()->text.find("{\"ctime\":"); at != std::string::npos;
           at = files->asJsonText()->text.find("{\"ctime\":", at + 1))
        ++entries;
  }
  // A rejected call ends the benchmark, as the time of a failed call would say nothing.
  void callRejected(const bridge::BridgeCall&, const bridge::BridgeRejection& rejection) override {
    std::fprintf(stderr, "rejected: %s\n", rejection.message.c_str());
    std::exit(1);
  }
  std::uint64_t answers = 0, bytes = 0, entries = 0;
};

// Sends one call to the plugin and returns its totals. Nothing here waits: the callers read the
// totals at once, so they rely on the answers having arrived by the time invoke() returns.
std::shared_ptr<CountingResponder> run(FilesystemPlugin& plugin, const char* method, BridgeObject options) {
  auto responder = std::make_shared<CountingResponder>();
  plugin.invoke(std::make_shared<bridge::BridgeCall>(bridge::BridgeValue(1), "Filesystem", method, std::move(options),
                                                     responder));
  return responder;
}

// The script takes its own times and prints the best in seconds, so starting Node.js is not
// counted. It makes five runs, as the Gangway side does.
const char* nodeReadFile = R"(
const fs = require('fs'); let best = 1e9;
for (let i = 0; i < 5; i++) {
  const s = process.hrtime.bigint();
  const text = fs.readFileSync(process.argv[1]).toString('base64');
  if (text.length === 0) process.exit(1);
  best = Math.min(best, Number(process.hrtime.bigint() - s) / 1e9);
}
console.log(best);)";

// Collects name, type, size, times and URI for each entry, so that both sides do comparable work.
// Twenty runs, again matching the Gangway side.
const char* nodeReaddir = R"(
const fs = require('fs'); const path = require('path'); let best = 1e9;
for (let i = 0; i < 20; i++) {
  const s = process.hrtime.bigint();
  const dir = process.argv[1];
  const items = fs.readdirSync(dir).map((name) => {
    const st = fs.statSync(path.join(dir, name));
    return { name, type: st.isDirectory() ? 'directory' : 'file', size: st.size,
             ctime: Math.round(st.birthtimeMs), mtime: Math.round(st.mtimeMs), uri: 'file://' + path.join(dir, name) };
  });
  if (items.length === 0) process.exit(1);
  best = Math.min(best, Number(process.hrtime.bigint() - s) / 1e9);
}
console.log(best);)";

// The quoted 'EOF' stops the shell from expanding anything in the script, and the here-document
// lets the script contain single quotes. The argument stands in single quotes itself, so it must
// not contain one.
std::string nodeCommand(const char* script, const std::string& argument) {
  return "node -e \"$(cat <<'EOF'\n" + std::string(script) + "\nEOF\n)\" '" + argument + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t readSize = (argc > 1 ? std::stoull(argv[1]) : 256) << 20;
  std::uint64_t chunkedSize = (argc > 2 ? std::stoull(argv[2]) : 1024) << 20;
  int fileCount = argc > 3 ? std::stoi(argv[3]) : 10000;

  ScratchDir dir;
  auto sandbox = std::make_shared<platform::Sandbox>(dir.path());
  if (!sandbox->prepare().ok()) return 1;
  // The plugin's file manager shares this sandbox, so files written below documents() are the ones
  // a call finds under the directory "DOCUMENTS".
  auto plugin = std::make_shared<FilesystemPlugin>([sandbox]() -> std::optional<FilesystemService> {
    return FilesystemService(std::make_shared<TAVFILEManager>(std::make_shared<platform::FileManager>(sandbox)));
  });
  plugin->load();

  writeRandomFile(sandbox->documents() + "/big.bin", chunkedSize);
  writeRandomFile(sandbox->documents() + "/file.bin", readSize);

  // Chunked read first, so that the memory peak is its own.
  const std::int64_t chunkSize = 1 << 20;
  // The peak of a process never falls, so the difference taken after the runs is only what they
  // add beyond everything before them, the writing of the data files included.
  double rssBefore = peakRssMiB();
  std::uint64_t chunkedBytes = 0;
  double chunkedSeconds = bestOf(3, [&] {
    auto answers = run(*plugin, "readFileInChunks", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", chunkSize}});
    chunkedBytes = answers->bytes;
  });
  double chunkedPeak = peakRssMiB() - rssBefore;
  // Base64 turns each 3 bytes, or the rest at the end, into 4 characters: 1 GiB gives 357,913,942
  // groups and 1,431,655,768 characters. The pieces must therefore join into one text. A chunk of
  // 1 MiB is not a multiple of 3, so padding each of the 1,024 chunks separately would give
  // 1,431,658,496 and fail here.
  if (chunkedBytes != (chunkedSize + 2) / 3 * 4) {
    std::fprintf(stderr, "chunked read returned %llu characters\n", static_cast<unsigned long long>(chunkedBytes));
    return 1;
  }

  double readSeconds = bestOf(5, [&] {
    auto answers = run(*plugin, "readFile", {{"path", "file.bin"}, {"directory", "DOCUMENTS"}});
    // The same formula for the whole file: 256 MiB must give 357,913,944 characters.
    if (answers->bytes != (readSize + 2) / 3 * 4) std::exit(1);
  });
  double nodeReadSeconds = commandOutputNumber(nodeCommand(nodeReadFile, sandbox->documents() + "/file.bin"));

  std::filesystem::create_directory(sandbox->documents() + "/many");
  // Each file holds its own number, so with 10,000 files the sizes run from 1 to 4 bytes.
  for (int i = 0; i < fileCount; ++i) {
    std::ofstream out(sandbox->documents() + "/many/file-" + std::to_string(i) + ".txt");
    out << i;
  }
  double readdirSeconds = bestOf(20, [&] {
    auto answers = run(*plugin, "readdir", {{"path", "many"}, {"directory", "DOCUMENTS"}});
    // An incomplete listing must not pass as a fast one.
    if (answers->entries != static_cast<std::uint64_t>(fileCount)) std::exit(1);
  });
  double nodeReaddirSeconds = commandOutputNumber(nodeCommand(nodeReaddir, sandbox->documents() + "/many"));

  // Rates divide size by time, while the printed ratios against Node.js divide its time by
  // Gangway's, so a value above 1 means Gangway is faster.
  double readRate = mib(readSize) / readSeconds;
  double chunkedRate = mib(chunkedSize) / chunkedSeconds;
  std::printf("readFile %.0f MiB, Base64 answer (best of 5)\n", mib(readSize));
  std::printf("  Gangway %8.1f MiB/s   Node.js readFileSync+toString('base64') %8.1f MiB/s   ratio %.2fx (target >= 2.5x)\n",
              readRate, mib(readSize) / nodeReadSeconds, nodeReadSeconds / readSeconds);
  std::printf("readFileInChunks %.0f MiB, chunkSize %lld (best of 3)\n", mib(chunkedSize), static_cast<long long>(chunkSize));
  std::printf("  Gangway %8.1f MiB/s = %.2f of readFile (target >= 0.80); memory peak +%.1f MiB (%.1f chunks)\n",
              chunkedRate, chunkedRate / readRate, chunkedPeak, chunkedPeak / mib(chunkSize));
  std::printf("readdir of %d files with attributes (best of 20)\n", fileCount);
  std::printf("  Gangway %8.1f ms   Node.js readdirSync+statSync %8.1f ms   ratio %.2fx (target >= 1x)\n",
              readdirSeconds * 1e3, nodeReaddirSeconds * 1e3, nodeReaddirSeconds / readdirSeconds);
  return 0;
}
