/*
 * Turns the command line into a HostOptions in one pass from left to right, stopping with a
 * one-line reason at the first word it cannot use. Rules that join several options are checked
 * after the pass, so the order of the options does not matter to them. The parser itself refuses
 * "--help" as an unknown option, so a caller has to ask wantsHelp() first.
 */
#include "host/HostOptions.h"

#include <charconv>

#include "host/TypedUrl.h"
#include "platform/URL.h"

namespace host {

const char* usageText() {
  return "usage: gangway-host [--stdio | --port N] [--data-dir DIR] [--photo-library DIR] [--device phone|tablet]\n"
         "                    [--open-url URL] [--verbose] [--dev] BUNDLE_DIR\n"
         "       gangway-host open-url [--data-dir DIR | BUNDLE_DIR] [--universal-link] URL\n"
         "       gangway-host photos import [--library DIR] [--album ID] FILES...\n"
         "       gangway-host photos albums [--library DIR]\n"
         "       gangway-host photos create-album [--library DIR] [--shared] NAME\n"
         "       gangway-host --help\n";
}

// Looks at each word without regard to its position, so "--data-dir -h" also counts as a request
// for help.
bool wantsHelp(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--help" || argument == "-h") return true;
  return false;
}

platform::Result<HostOptions, std::string> parseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  bool sawStdio = false, sawPort = false;
  std::optional<std::string> bundle;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next word whatever it begins with and moves i onto it, so that the loop does not
    // read it again: for "--port 8080 app", i goes from 0 to 1 here and the loop goes on at 2. A
    // missing or empty value is refused.
    auto value = [&](const char* name) -> platform::Result<std::string, std::string> {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return platform::fail(std::string(name) + " needs a value");
      return arguments[++i];
    };
    if (argument == "--stdio") {
      sawStdio = true;
      options.transport = Transport::stdio;
    } else if (argument == "--port") {
      auto text = value("--port");
      if (!text) return platform::fail(text.error());
      // Parsed into a wider type than the option has, so that 70000 is refused instead of becoming
      // 4464 in the cast below. The end check refuses trailing text such as "80x".
      unsigned port = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
      if (ec != std::errc() || end != text->data() + text->size() || port > 65535)
        return platform::fail("--port needs a number from 0 to 65535, not \"" + *text + "\"");
      options.port = static_cast<std::uint16_t>(port);
      sawPort = true;
    } else if (argument == "--data-dir") {
      auto text = value("--data-dir");
      if (!text) return platform::fail(text.error());
      options.dataDir = *text;
    } else if (argument == "--photo-library") {
      auto text = value("--photo-library");
      if (!text) return platform::fail(text.error());
      options.photoLibrary = *text;
    } else if (argument == "--device") {
      auto text = value("--device");
      if (!text) return platform::fail(text.error());
      if (*text == "phone")
        options.device = DeviceIdiom::phone;
      else if (*text == "tablet")
        options.device = DeviceIdiom::tablet;
      else
        return platform::fail("--device must be phone or tablet, not \"" + *text + "\"");
    } else if (argument == "--dev") {
      options.dev = true;
    } else if (argument == "--open-url") {
      auto text = value("--open-url");
      if (!text) return platform::fail(text.error());
      // Encoded before it is parsed, so a typed space does not count against the URL; the error
      // still quotes the text as typed.
      std::string encoded = encodeTypedUrl(*text);
      if (!platform::URL::parse(encoded)) return platform::fail("--open-url needs a URL, not \"" + *text + "\"");
      options.openUrl = std::move(encoded);
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return platform::fail("unknown option " + argument);
    } else {
      if (bundle) return platform::fail("only one BUNDLE_DIR may be given");
      bundle = argument;
    }
  }
  // sawPort is kept apart from options.port because 0 is both the default and a value that may be
  // given.
  if (sawStdio && sawPort) return platform::fail("--stdio and --port cannot be used together");
  if (sawStdio && options.dev) return platform::fail("--dev is for web mode, not --stdio");
  if (!bundle) return platform::fail("BUNDLE_DIR is missing");
  options.bundleDir = *bundle;
  return options;
}

}  // namespace host
