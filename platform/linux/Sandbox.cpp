#include "platform/Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {
std::mutex sandboxMutex;
std::shared_ptr<Sandbox> currentSandbox;
}  // namespace

Sandbox::Sandbox(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

Status<> Sandbox::prepare() const {
  for (const auto& folder : {documents(), library(), caches(), temporary()}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(PlatformError::fromErrno(ec.value(), folder));
  }
  return ok();
}

std::shared_ptr<Sandbox> Sandbox::current() {
  std::lock_guard lock(sandboxMutex);
  return currentSandbox;
}

void Sandbox::setCurrent(std::shared_ptr<Sandbox> sandbox) {
  std::lock_guard lock(sandboxMutex);
  currentSandbox = std::move(sandbox);
}

std::string Sandbox::userDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

}  // namespace platform
