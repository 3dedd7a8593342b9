#include "bridge/CookieStore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/Sandbox.h"
#include "platform/URL.h"

namespace bridge {
namespace {

constexpr std::size_t maximumCookieSize = 4096;
constexpr std::size_t maximumPerDomain = 50;
constexpr std::size_t maximumCookies = 3000;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};

std::optional<UrlParts> splitUrl(const std::string& text) {
  auto url = platform::URL::parse(text);
  if (!url) return std::nullopt;
  UrlParts parts{url->scheme(), lowerCase(url->host()), "/"};
  if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) return std::nullopt;
  std::size_t start = text.find("//");
  if (start == std::string::npos) return std::nullopt;
  std::size_t pathStart = text.find_first_of("/?#", start + 2);
  if (pathStart != std::string::npos && text[pathStart] == '/') {
    std::size_t pathEnd = text.find_first_of("?#", pathStart);
    parts.path = text.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
  }
  return parts;
}

bool isIpAddress(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string defaultPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return "/";
  std::size_t last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

bool isCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool isCookieValue(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == ';') return false;
  }
  return true;
}

}  // namespace

CookieStore::CookieStore(std::optional<std::string> jarPath) : jarPath_(std::move(jarPath)) {}

std::shared_ptr<CookieStore> CookieStore::shared() {
  static std::mutex mutex;
  static std::shared_ptr<CookieStore> store;
  std::optional<std::string> path;
  if (auto sandbox = platform::Sandbox::current()) path = sandbox->library() + "/Cookies.json";
  std::lock_guard lock(mutex);
  if (!store || store->jarPath() != path) store = std::make_shared<CookieStore>(path);
  return store;
}

void CookieStore::setCookies(const platform::URLResponse& response, const AppConfiguration* config) {
  (void)config;
  shared()->setCookies(response);
}

void CookieStore::setCookies(const platform::URLResponse& response) {
  for (const auto& value : response.values("Set-Cookie")) setCookie(response.url, value);
}

std::optional<std::int64_t> CookieStore::parseCookieDate(std::string_view text) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  auto isDelimiter = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
  };
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    std::string token(text.substr(start, i - start));
    if (token.empty()) continue;
    int h, m, s;
    char tail;
    if (!hour && std::sscanf(token.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) == 3) {
      hour = h, minute = m, second = s;
      continue;
    }
    bool digits = std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!day && digits && token.size() <= 2) {
      day = std::stoi(token);
      continue;
    }
    if (!month && token.size() >= 3) {
      std::string prefix = lowerCase(token.substr(0, 3));
      for (int k = 0; k < 12; ++k)
        if (prefix == months[k]) month = k + 1;
      if (month) continue;
    }
    if (!year && digits && (token.size() == 2 || token.size() == 4)) {
      year = std::stoi(token);
      continue;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

void CookieStore::setCookie(const std::string& url, const std::string& header) {
  auto parts = splitUrl(url);
  if (!parts) return;
  std::string_view rest(header);
  std::size_t semicolon = rest.find(';');
  std::string_view pair = trim(rest.substr(0, semicolon));
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  if (!isCookieName(cookie.name) || !isCookieValue(cookie.value)) return;
  if (cookie.name.size() + cookie.value.size() > maximumCookieSize) return;

  std::optional<std::int64_t> maxAge, expires;
  std::optional<std::string> domain, path;
  while (semicolon != std::string_view::npos) {
    rest = rest.substr(semicolon + 1);
    semicolon = rest.find(';');
    std::string_view attribute = trim(rest.substr(0, semicolon));
    std::size_t eq = attribute.find('=');
    std::string key = lowerCase(std::string(trim(attribute.substr(0, eq))));
    std::string value = eq == std::string_view::npos ? "" : std::string(trim(attribute.substr(eq + 1)));
    if (key == "max-age") {
      bool valid = !value.empty() && std::all_of(value.begin() + (value[0] == '-' ? 1 : 0), value.end(),
                                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
      if (valid && value.size() < 15) maxAge = std::stoll(value);
    } else if (key == "expires") {
      if (auto date = parseCookieDate(value)) expires = date;
    } else if (key == "domain") {
      std::string d = lowerCase(value);
      if (!d.empty() && d.front() == '.') d.erase(0, 1);
      if (!d.empty()) domain = d;
    } else if (key == "path") {
      if (!value.empty() && value.front() == '/') path = value;
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    }
  }

  const std::int64_t now = nowSeconds();
  if (maxAge)
    cookie.expires = *maxAge <= 0 ? now - 1 : now + *maxAge;
  else if (expires)
    cookie.expires = *expires;

  if (domain && *domain != parts->host) {
    // A parent domain: the host must sit under it, and a bare top-level
    // name (no dot) is never accepted.
    if (!domainMatches(parts->host, *domain) || domain->find('.') == std::string::npos) return;
    cookie.domain = *domain;
    cookie.hostOnly = false;
  } else {
    cookie.domain = parts->host;
    cookie.hostOnly = !domain.has_value();
  }
  if (cookie.secure && parts->scheme != "https") return;
  cookie.path = path ? *path : defaultPath(parts->path);

  std::lock_guard lock(mutex_);
  loadLocked();
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  bool removing = cookie.expires && *cookie.expires <= now;
  bool persistentChange = (same != cookies_.end() && same->expires) || (cookie.expires && !removing);
  if (same != cookies_.end()) {
    cookie.creation = same->creation;
    cookies_.erase(same);
  } else {
    cookie.creation = nextCreation_++;
  }
  if (!removing) {
    std::size_t inDomain = std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == cookie.domain; });
    if (inDomain >= maximumPerDomain || cookies_.size() >= maximumCookies) {
      // The oldest cookie of the domain (or of the whole jar) makes room.
      auto oldest = std::min_element(cookies_.begin(), cookies_.end(), [&](const Cookie& a, const Cookie& b) {
        bool aIn = inDomain >= maximumPerDomain ? a.domain == cookie.domain : true;
        bool bIn = inDomain >= maximumPerDomain ? b.domain == cookie.domain : true;
        if (aIn != bIn) return aIn;
        return a.creation < b.creation;
      });
      if (oldest != cookies_.end()) {
        persistentChange = persistentChange || oldest->expires.has_value();
        cookies_.erase(oldest);
      }
    }
    cookies_.push_back(cookie);
  }
  removeExpiredLocked(now);
  if (persistentChange) saveLocked();
}

std::optional<std::string> CookieStore::cookieHeader(const std::string& url) const {
  auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  std::lock_guard lock(mutex_);
  loadLocked();
  removeExpiredLocked(nowSeconds());
  std::vector<const Cookie*> matching;
  for (const auto& cookie : cookies_) {
    bool hostOk = cookie.hostOnly ? parts->host == cookie.domain : domainMatches(parts->host, cookie.domain);
    if (!hostOk || !pathMatches(parts->path, cookie.path)) continue;
    if (cookie.secure && parts->scheme != "https") continue;
    matching.push_back(&cookie);
  }
  if (matching.empty()) return std::nullopt;
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::string header;
  for (const auto* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

std::vector<Cookie> CookieStore::cookies() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  removeExpiredLocked(nowSeconds());
  return cookies_;
}

void CookieStore::removeExpiredLocked(std::int64_t now) const {
  std::erase_if(cookies_, [&](const Cookie& c) { return c.expires && *c.expires <= now; });
}

void CookieStore::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  if (!jarPath_) return;
  std::ifstream in(*jarPath_, std::ios::binary);
  if (!in) return;
  auto document = nlohmann::json::parse(in, nullptr, false);
  if (!document.is_array()) return;
  for (const auto& entry : document) {
    if (!entry.is_object()) continue;
    Cookie cookie;
    try {
      cookie.name = entry.at("name").get<std::string>();
      cookie.value = entry.at("value").get<std::string>();
      cookie.domain = entry.at("domain").get<std::string>();
      cookie.path = entry.at("path").get<std::string>();
      cookie.hostOnly = entry.at("hostOnly").get<bool>();
      cookie.secure = entry.at("secure").get<bool>();
      cookie.httpOnly = entry.value("httpOnly", false);
      cookie.expires = entry.at("expires").get<std::int64_t>();
    } catch (const nlohmann::json::exception&) {
      continue;  // an entry that is not a cookie is left out
    }
    if (!isCookieName(cookie.name) || !isCookieValue(cookie.value)) continue;
    cookie.creation = nextCreation_++;
    cookies_.push_back(std::move(cookie));
  }
}

void CookieStore::saveLocked() const {
  if (!jarPath_) return;
  nlohmann::json document = nlohmann::json::array();
  for (const auto& cookie : cookies_) {
    if (!cookie.expires) continue;
    document.push_back({{"name", cookie.name},
                        {"value", cookie.value},
                        {"domain", cookie.domain},
                        {"path", cookie.path},
                        {"hostOnly", cookie.hostOnly},
                        {"secure", cookie.secure},
                        {"httpOnly", cookie.httpOnly},
                        {"expires", *cookie.expires}});
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(*jarPath_).parent_path(), ec);
  const std::string temporary = *jarPath_ + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out << document.dump();
    if (!out.flush()) {
      fs::remove(temporary, ec);
      return;
    }
  }
  fs::rename(temporary, *jarPath_, ec);
  if (ec) fs::remove(temporary, ec);
}

}  // namespace bridge
