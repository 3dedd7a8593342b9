/*
 * Loads the ports and secrets of an earlier run from a private JSON file, or draws new secrets.
 * Reading goes from file checks to parsing to field checks, and a failure at any stage yields
 * nothing, so the caller can fall back to fresh(). Missing ports are tolerated, missing secrets
 * are not.
 */
#include "host/DevSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "bridge/BridgeJson.h"
#include "host/WebAccessGuard.h"

namespace host {
namespace {

// Uppercase hex digits are refused too, and so is the empty string stringField() returns for a
// missing field.
bool isSecret(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> readPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  // The checks run on the open descriptor, so they describe the very file that is read even if the
  // path is replaced meanwhile. Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
  bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                (info.st_mode & 077) == 0 && info.st_size < 64 * 1024;
  if (usable) {
    text.resize(static_cast<std::size_t>(info.st_size));
    usable = ::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  if (!usable) return std::nullopt;
  return text;
}

// Zero stands for no usable port: a missing key, 0 and 70000 all give 0. The range is checked
// before the cast, which would wrap 70000 to 4464.
std::uint16_t portField(const bridge::BridgeObject& object, std::string_view key) {
  const bridge::BridgeValue* value = object.find(key);
  auto number = value ? value->asInt() : std::nullopt;
  return number && *number > 0 && *number <= 65535 ? static_cast<std::uint16_t>(*number) : 0;
}

std::string stringField(const bridge::BridgeObject& object, std::string_view key) {
  const bridge::BridgeValue* value = object.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

std::optional<DevSession> DevSession::read(const std::string& controlFile) {
  auto text = readPrivateFile(controlFile);
  if (!text) return std::nullopt;
  auto parsed = bridge::parseJson(*text);
  const bridge::BridgeObject* object = parsed ? parsed->asObject() : nullptr;
  if (!object) return std::nullopt;
  DevSession session;
  session.port = portField(*object, "port");
  session.applicationPort = portField(*object, "applicationPort");
  session.sessionSecret = stringField(*object, "session");
  session.applicationSecret = stringField(*object, "application");
  session.controlToken = stringField(*object, "token");
  if (!isSecret(session.sessionSecret) || !isSecret(session.applicationSecret) || !isSecret(session.controlToken) ||
      session.sessionSecret == session.applicationSecret)
    return std::nullopt;
  return session;
}

DevSession DevSession::fresh() {
  DevSession session;
  session.sessionSecret = WebAccessGuard::randomSecret();
  session.applicationSecret = WebAccessGuard::randomSecret();
  session.controlToken = WebAccessGuard::randomSecret();
  return session;
}

// The main port and the token are left out because the host hands them to writeControlFile()
// separately.
bridge::BridgeObject DevSession::keptFields() const {
  return bridge::BridgeObject{{"applicationPort", static_cast<std::int64_t>(applicationPort)},
                              {"session", sessionSecret},
                              {"application", applicationSecret}};
}

}  // namespace host
