// The hostile paths every user of the container's guard is tried with: links
// put in the documents folder of a container at <dir>/box beside a folder
// <dir>/outside, and paths below the documents folder that lead out of the
// container through them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport::hostile {

// Name (in the documents folder) and target of each link.
inline std::vector<std::pair<std::string, std::string>> links(const std::string& root, const std::string& outside) {
  return {
      {"up", ".."},
      {"abs", outside},
      {"c1", "c2"},
      {"c2", outside},
      {"relOut", "../../outside"},
      {"deepLink", outside + "/deep"},
      {"dangling", outside + "/new.txt"},
      {"fileOut", outside + "/secret.txt"},
      {"rootLink", root},
      {"magic", "/proc/self/cwd"},
  };
}

// Makes the links afresh (an operation may have replaced one with a file of
// the container).
inline void relink(const std::string& documents, const std::string& root, const std::string& outside) {
  for (const auto& [name, target] : links(root, outside)) {
    std::filesystem::remove_all(documents + "/" + name);
    std::filesystem::create_symlink(target, documents + "/" + name);
  }
}

// Paths below the documents folder that lead out of the container; the
// outside folder holds secret.txt and deep/secret.txt.
inline const char* const leavingTheContainer[] = {
    "../../outside/secret.txt",
    "abs/secret.txt",
    "abs",
    "abs/",
    "abs/new.txt",
    "c1/secret.txt",
    "relOut/secret.txt",
    "deepLink/secret.txt",
    "deepLink/../secret.txt",
    "dangling",
    "fileOut",
    "up/../../outside/secret.txt",
    "rootLink/../outside/secret.txt",
    "sub/../../../outside/secret.txt",
    "magic/secret.txt",
};

}  // namespace testsupport::hostile
