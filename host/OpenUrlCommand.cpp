/*
 * Handles a small JSON control file that tells a local client how to reach a running host, and the
 * client command that uses it. writeControlFile puts the port and token in place;
 * runOpenUrlCommand works out the sandbox folder from its arguments, reads the file that
 * controlFilePath names for it, and posts the URL to that port on the loopback address. The two
 * meet only through that file, so both must start from the same folder. Each stage of the command
 * returns early with its own message and exit status.
 */
#include "host/OpenUrlCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/BridgeJson.h"
#include "host/HostPaths.h"
#include "host/TypedUrl.h"
#include "host/WebServer.h"
#include "platform/Bundle.h"

namespace host {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

int usage(const std::string& reason) {
  std::fprintf(stderr,
               "gangway-host open-url: %s\nusage: gangway-host open-url [--data-dir DIR | BUNDLE_DIR] "
               "[--universal-link] URL\n",
               reason.c_str());
  return 2;
}

}  // namespace

std::string controlFilePath(const std::string& sandboxRoot) {
  // Without trimming, "/data/app/" would give "/data/app/.control", inside the folder, instead of
  // "/data/app.control". The size test stops a root of "/" from becoming empty.
  std::string root = sandboxRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + ".control";
}

platform::Status<std::string> writeControlFile(const std::string& path, std::uint16_t port, const std::string& token,
                                               const bridge::BridgeObject& more) {
  bridge::BridgeObject fields = more;
  fields.set("port", static_cast<std::int64_t>(port));
  fields.set("token", token);
  std::string text = bridge::toJson(fields);
  std::string temporary = path + ".tmp";
  // The text goes to a temporary name first, and O_TRUNC clears whatever an interrupted write left
  // there. O_NOFOLLOW makes the open fail if that name is a symbolic link.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
  // The mode given to open() counts only when the file is created, so fchmod also narrows a
  // leftover temporary file before the token is written. A short write counts as a failure.
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // rename replaces the old file in one step, so a reader finds either the previous text or the
  // complete new one.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return platform::fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
  }
  return platform::Unit{};
}

int runOpenUrlCommand(const std::vector<std::string>& arguments) {
  std::optional<std::string> dataDir, bundleDir, url;
  bool universal = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--data-dir") {
      if (i + 1 >= arguments.size()) return usage("--data-dir needs a value");
      dataDir = arguments[++i];
    } else if (argument == "--universal-link") {
      universal = true;
    } else if (argument.size() > 1 && argument[0] == '-' && argument[1] == '-') {
      // Two dashes mark an option, so a bare "--" is refused here too, while an argument such as
      // "-x" is taken as a positional.
      return usage("unknown option " + argument);
    } else if (!url) {
      // With a single positional this is the URL; if a second one follows, this value moves to
      // bundleDir and the later one replaces it.
      url = argument;
    } else if (!bundleDir) {
      // Two positionals: BUNDLE_DIR URL.
      bundleDir = *url;
      url = argument;
    } else {
      return usage("too many arguments");
    }
  }
  if (!url) return usage("URL is missing");
  // Spaces and non-ASCII text, as typed, are percent-encoded.
  url = encodeTypedUrl(*url);
  if (!dataDir && !bundleDir) return usage("give --data-dir DIR or BUNDLE_DIR to find the running host");

  std::string root;
  if (dataDir) {
    // When both are given, --data-dir wins and the bundle is not opened.
    root = *dataDir;
  } else {
    auto bundle = platform::Bundle::open(*bundleDir);
    if (!bundle) return usage("unusable bundle: " + bundle.error().description);
    auto folder = defaultDataDirectory(**bundle);
    if (!folder) return usage("the bundle names no default data folder; give --data-dir");
    root = *folder;
  }
  // From /home/u, "x/../app" becomes "/home/u/app", so the control file's name does not depend on
  // how the folder was typed.
  root = std::filesystem::absolute(root).lexically_normal().string();

  std::ifstream file(controlFilePath(root));
  std::stringstream contents;
  contents << file.rdbuf();
  auto parsed = bridge::parseJson(contents.str());
  const bridge::BridgeObject* control = parsed ? parsed->asObject() : nullptr;
  const bridge::BridgeValue* portValue = control ? control->find("port") : nullptr;
  const bridge::BridgeValue* tokenValue = control ? control->find("token") : nullptr;
  auto port = portValue ? portValue->asInt() : std::nullopt;
  // A lookup that failed at any step above arrives here as an empty value, so unreadable JSON, a
  // missing field and one of the wrong type share this message and status 1.
  if (!port || !tokenValue || !tokenValue->isString()) {
    std::fprintf(stderr, "gangway-host open-url: no running web host for %s\n", root.c_str());
    return 1;
  }

  try {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(15));
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(*port)));
    http::request<http::string_body> request{http::verb::post, WebServer::openUrlPath, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(*port));
    request.set(http::field::authorization, "Bearer " + *tokenValue->asString());
    request.set(http::field::content_type, "application/json");
    request.body() = bridge::toJson(bridge::BridgeObject{{"url", *url}, {"universalLink", universal}});
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    std::fputs(response.body().c_str(), response.result() == http::status::ok ? stdout : stderr);
    return response.result() == http::status::ok ? 0 : 1;
  } catch (const std::exception& error) {
    // Connecting, writing and reading report failure by throwing and end here. A refusal the host
    // did answer returns 1 above instead, with the host's own text.
    std::fprintf(stderr, "gangway-host open-url: cannot reach the host: %s\n", error.what());
    return 1;
  }
}

}  // namespace host
