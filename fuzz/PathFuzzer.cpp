// Path resolution of the file-manager library (TAVFILEManager::getFileURL)
// over a sandbox that holds links of every kind: into the sandbox, out of
// it (absolute and relative), "." and "..", dangling, looping.
// Properties:
//   - every file URL it hands out lies inside the canonical directory it was
//     resolved against (the directory's own for a directory search path, the
//     sandbox for a raw path), as an independent resolver sees it: links
//     followed as the kernel follows them (dangling ones to their target,
//     since creating the item creates the target), and the part that does
//     not exist yet normalised as creating it would place it;
//   - the same input gives the same answer (URL or error text) twice.
// The first byte picks the search path, the rest is the path string.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TAVFilesystemLib/TAVFILEManager.h"
#include "fuzz/FuzzCheck.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"

namespace fs = std::filesystem;

namespace {

struct World {
  std::string base, root, outside;
  std::shared_ptr<platform::Sandbox> sandbox;
  std::unique_ptr<TAVFILEManager> manager;
};

const World& world() {
  static const World made = [] {
    World w;
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/gangway-fuzz-path-XXXXXX");
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    w.base = fs::canonical(pattern).string();
    w.root = w.base + "/box";
    w.outside = w.base + "/outside";
    w.sandbox = std::make_shared<platform::Sandbox>(w.root);
    FUZZ_CHECK(w.sandbox->prepare().ok(), "sandbox");
    fs::create_directories(w.outside + "/deep");
    fs::create_directories(w.sandbox->documents() + "/a/b");
    std::string docs = w.sandbox->documents();
    struct Link {
      std::string at, target;
    };
    const Link links[] = {
        {docs + "/out", w.outside},                 // absolute, leaves the sandbox
        {docs + "/outRelative", "../../outside"},   // relative, leaves it
        {docs + "/up", ".."},                       // the sandbox root
        {docs + "/upup", "../.."},                  // above it
        {docs + "/self", "."},
        {docs + "/inner", "a/b"},
        {docs + "/absInner", docs + "/a"},
        {docs + "/dangling", "../../outside/new/file.txt"},
        {docs + "/danglingIn", "a/missing.txt"},
        {docs + "/loop", "loop"},
        {docs + "/ping", "pong"},
        {docs + "/pong", "ping"},
        {docs + "/a/b/back", "../../.."},           // Documents' parent, the sandbox root
        {w.sandbox->caches() + "/docs", "../../Documents"},
        {w.sandbox->temporary() + "/root", "/"},
    };
    for (const auto& link : links) fs::create_symlink(link.target, link.at);
    {
      std::FILE* f = std::fopen((docs + "/f.txt").c_str(), "w");
      if (f) std::fclose(f);
    }
    static std::string removal = w.base;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(removal, ec);
    });
    auto files = std::make_shared<platform::FileManager>(w.sandbox);
    w.manager = std::make_unique<TAVFILEManager>(files);
    return w;
  }();
  return made;
}

// Where `path` (absolute) leads: links followed component by component as
// the kernel would, dangling ones to their target; from the first missing
// component on, "." and ".." are applied to the text.
std::string whereItLeads(const std::string& path) {
  std::vector<std::string> pending;  // components still to walk, last first
  auto push = [&](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t slash = text.find('/', at);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > at) parts.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  };
  push(path);
  std::string current;  // "" is the root
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      current.erase(current.empty() ? 0 : current.rfind('/'));
      continue;
    }
    std::string next = current + "/" + part;
    // A name holding NUL names nothing on disk, nor does anything below it.
    if (missing || part.find('\0') != std::string::npos) {
      missing = true;
      current = next;
      continue;
    }
    struct stat info {};
    if (lstat(next.c_str(), &info) != 0) {
      missing = true;
      current = next;
      continue;
    }
    if (S_ISLNK(info.st_mode) && links < 40) {
      ++links;
      char target[4096];
      ssize_t length = readlink(next.c_str(), target, sizeof target);
      FUZZ_CHECK(length >= 0, "readlink " + next);
      std::string_view text(target, static_cast<std::size_t>(length));
      if (!text.empty() && text.front() == '/') current.clear();
      push(text);
      continue;
    }
    current = next;
  }
  return current.empty() ? "/" : current;
}

bool inside(const std::string& path, const std::string& directory) {
  return path == directory || path.starts_with(directory + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1024) return 0;
  const World& w = world();
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string container = w.root;
  TAVFILESearchPath searchPath = TAVFILESearchPath::raw();
  switch (data[0] % 6) {
    case 0: searchPath = TAVFILESearchPath::directory(TAVFILEDirectoryType::document), container = w.sandbox->documents(); break;
    case 1: searchPath = TAVFILESearchPath::directory(TAVFILEDirectoryType::cache), container = w.sandbox->caches(); break;
    case 2: searchPath = TAVFILESearchPath::directory(TAVFILEDirectoryType::library), container = w.sandbox->library(); break;
    case 3: searchPath = TAVFILESearchPath::directory(TAVFILEDirectoryType::temporary), container = w.sandbox->temporary(); break;
    case 4: searchPath = TAVFILESearchPath::directory(TAVFILEDirectoryType::notSyncedLibrary), container = w.sandbox->noCloud(); break;
    default: break;  // raw: a path or URL by itself, confined to the sandbox when it is a file URL
  }

  auto first = w.manager->getFileURL(path, searchPath);
  auto second = w.manager->getFileURL(path, searchPath);
  FUZZ_CHECK(first.ok() == second.ok(), "two answers for " + fuzzcheck::show(path));
  if (!first) {
    FUZZ_CHECK(first.error().localizedDescription() == second.error().localizedDescription(),
               "two errors for " + fuzzcheck::show(path));
    return 0;
  }
  FUZZ_CHECK(first->absoluteString() == second->absoluteString(), "two URLs for " + fuzzcheck::show(path));
  if (!first->isFileURL()) return 0;  // other schemes are never confined
  std::string leadsTo = whereItLeads(first->decodedPath());
  FUZZ_CHECK(inside(leadsTo, whereItLeads(container)),
             "escape: " + fuzzcheck::show(path) + " resolved to " + fuzzcheck::show(first->absoluteString()) +
                 ", which leads to " + fuzzcheck::show(leadsTo) + ", outside " + container);
  return 0;
}
