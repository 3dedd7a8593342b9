/*
 * Looks for the insertion point in a lower-cased copy of the page, then inserts the tag into the
 * original.
 */
#include "host/ClientInjection.h"

#include <cctype>

#include "host/WebServer.h"

namespace host {

std::string injectClient(std::string html) {
  static const std::string tag = std::string("<script type=\"module\" src=\"") + WebServer::clientPath + "\"></script>";
  std::string lower(html.size(), '\0');
  // Lower-casing byte by byte keeps the length, so an offset found in the copy holds in html too.
  for (std::size_t i = 0; i < html.size(); ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
  std::size_t at = std::string::npos;
  for (const char* marker : {"<head", "<html"}) {
    std::size_t open = lower.find(marker);
    if (open == std::string::npos) continue;
    std::size_t close = lower.find('>', open);
    if (close != std::string::npos) {
      // In "<html><head>" the closing > of head is at 11, so the tag goes in at 12.
      at = close + 1;
      break;
    }
  }
  if (at == std::string::npos) {
    std::size_t doctype = lower.find("<!doctype");
    std::size_t close = doctype == std::string::npos ? std::string::npos : lower.find('>', doctype);
    at = close == std::string::npos ? 0 : close + 1;
  }
  html.insert(at, tag);
  return html;
}

}  // namespace host
