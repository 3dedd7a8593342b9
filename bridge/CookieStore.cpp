/*
 * Keeps the cookies that responses set and builds the Cookie header for later requests, with an
 * optional JSON file as the lasting jar. A Set-Cookie field is parsed, checked against the
 * response's URL by cookieFor(), then stored by keep(), which replaces, evicts and saves. All
 * access to the list holds mutex_, loads the jar on first use and drops expired cookies; the
 * methods ending in Locked expect the caller to hold that mutex. Only cookies with an expiry time
 * reach the file, so the others last as long as the store.
 */
#include "bridge/CookieStore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/BridgeLog.h"
#include "platform/Sandbox.h"
#include "platform/URL.h"

namespace bridge {
namespace {

constexpr std::size_t maximumPerDomain = 50;
constexpr std::size_t maximumCookies = 3000;

std::string lowerCase(std::string text) {
  // tolower() is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
  // The ending must begin at a dot: "a.example.com" matches "example.com", but "badexample.com"
  // does not, because a 'd' stands before the ending.
  return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The directory of the request path: "/docs/page" gives "/docs", and "/page" gives "/".
std::string defaultPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return "/";
  std::size_t last = path.rfind('/');
  return last == 0 ? "/" : path.substr(0, last);
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // The request path is longer than the cookie path here, so the index is in range. "/docs" covers
  // "/docs/a" but not "/docsets".
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The cookie a parsed field sets for a response from `parts`, nullopt when
// the response may not set it (a foreign domain, "Secure" over http).
std::optional<Cookie> cookieFor(const UrlParts& parts, SetCookie parsed, std::int64_t now) {
  Cookie cookie;
  cookie.name = std::move(parsed.name);
  cookie.value = std::move(parsed.value);
  cookie.secure = parsed.secure;
  cookie.httpOnly = parsed.httpOnly;
  // Max-Age wins over Expires. Zero or less becomes a time just past, 999 when now is 1000, which
  // keep() takes as a removal. With neither, expires stays empty and the cookie is never saved.
  if (parsed.maxAge)
    cookie.expires = *parsed.maxAge <= 0 ? now - 1 : now + *parsed.maxAge;
  else if (parsed.expires)
    cookie.expires = *parsed.expires;

  const std::optional<std::string>& domain = parsed.domain;
  if (domain && *domain != parts.host) {
    // A parent domain: the host must sit under it, and a bare top-level
    // name (no dot) is never accepted.
    if (!domainMatches(parts.host, *domain) || domain->find('.') == std::string::npos) return std::nullopt;
    cookie.domain = *domain;
    cookie.hostOnly = false;
  } else {
    cookie.domain = parts.host;
    // A Domain equal to the host still opens the cookie to subdomains; without a Domain only this
    // exact host gets it back.
    cookie.hostOnly = !domain.has_value();
  }
  if (cookie.secure && parts.scheme != "https") return std::nullopt;
  cookie.path = parsed.path ? *parsed.path : defaultPath(parts.path);
  return cookie;
}

// Writes the jar beside itself and renames it into place, so that a reader
// sees the old jar or the new one, never a part. Owner-only from before the
// first byte: the jar holds session secrets.
platform::Status<std::string> writeJar(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return platform::fail("cannot make its folder: " + ec.message());
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return platform::fail(std::string("cannot create ") + temporary);
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!ec) {
      out << text;
      out.close();  // a full disk may show only here
    }
    if (ec || !out) {
      // The reason is put together first, because remove() overwrites ec.
      std::string reason = ec ? "cannot restrict " + temporary + ": " + ec.message() : "cannot write " + temporary;
      fs::remove(temporary, ec);
      return platform::fail(reason);
    }
  }
  // The temporary file is in the jar's own folder, so the rename normally stays within one file
  // system, as replacing in one step requires.
  fs::rename(temporary, path, ec);
  if (ec) {
    std::string reason = "cannot rename " + temporary + ": " + ec.message();
    fs::remove(temporary, ec);
    return platform::fail(reason);
  }
  return platform::Unit{};
}

}  // namespace

CookieStore::CookieStore(std::optional<std::string> jarPath, std::shared_ptr<const platform::Clock> clock,
                         std::optional<std::int64_t> startSeconds)
    : jarPath_(std::move(jarPath)),
      clock_(std::move(clock)),
      clockAtStart_(clock_->now()),
      wallAtStart_(startSeconds ? std::chrono::system_clock::time_point(std::chrono::seconds(*startSeconds))
                                : std::chrono::system_clock::now()) {}

// Adds the time elapsed on clock_ to the wall time taken at construction: a start of 1000 and 5
// seconds elapsed give 1005.
std::int64_t CookieStore::nowSeconds() const {
  auto wall = wallAtStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - clockAtStart_);
  return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

std::shared_ptr<CookieStore> CookieStore::shared() {
  static std::mutex mutex;
  static std::shared_ptr<CookieStore> store;
  std::optional<std::string> path;
  if (auto sandbox = platform::Sandbox::current()) path = sandbox->library() + "/Cookies.json";
  std::lock_guard lock(mutex);
  // A changed jar path brings a new store. Holders of the old one keep it, and its unsaved cookies
  // are not carried over. The lock keeps two first callers from making two stores.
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

void CookieStore::setCookie(const std::string& url, const std::string& header) {
  auto parts = splitUrl(url);
  if (!parts) return;
  auto parsed = parseSetCookie(header);
  if (!parsed) return;  // a field that sets no cookie is ignored
  const std::int64_t now = nowSeconds();
  if (auto cookie = cookieFor(*parts, std::move(*parsed), now)) keep(std::move(*cookie), now);
}

// Stores, replaces or removes one cookie, identified by name, domain and path together. An expiry
// at or before now means removal.
void CookieStore::keep(Cookie cookie, std::int64_t now) {
  std::lock_guard lock(mutex_);
  loadLocked();
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  bool removing = cookie.expires && *cookie.expires <= now;
  // The file is rewritten only when something in it changes. A session cookie that replaces a
  // saved one counts, since the saved entry must go.
  bool persistentChange = (same != cookies_.end() && same->expires) || (cookie.expires && !removing);
  if (same != cookies_.end()) {
    // The replacement keeps its age, and with it its place in the header order and in the eviction
    // order.
    cookie.creation = same->creation;
    cookies_.erase(same);
  } else {
    cookie.creation = nextCreation_++;
  }
  if (!removing) {
    // Counted after the old version was erased, so replacing a cookie in a full domain evicts
    // nothing.
    std::size_t inDomain = std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == cookie.domain; });
    if (inDomain >= maximumPerDomain || cookies_.size() >= maximumCookies) {
      // The oldest cookie of the domain (or of the whole jar) makes room.
      auto oldest = std::min_element(cookies_.begin(), cookies_.end(), [&](const Cookie& a, const Cookie& b) {
        // When the domain is full, its own cookies sort first and its oldest goes, even if another
        // domain has older ones. When only the jar is full, both flags are true and age alone
        // decides.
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
  // Expiry alone does not cause a save. Stale entries may stay in the file until the next one, and
  // are dropped again after loading.
  removeExpiredLocked(now);
  if (persistentChange) saveLocked();
}

std::optional<std::string> CookieStore::cookieHeader(const std::string& url) const {
  auto parts = splitUrl(url);
  if (!parts) return std::nullopt;
  std::lock_guard lock(mutex_);
  loadLocked();
  removeExpiredLocked(nowSeconds());
  // These pointers lead into cookies_, so the lock is held and the list left unchanged until the
  // header is built.
  std::vector<const Cookie*> matching;
  for (const auto& cookie : cookies_) {
    bool hostOk = cookie.hostOnly ? parts->host == cookie.domain : domainMatches(parts->host, cookie.domain);
    if (!hostOk || !pathMatches(parts->path, cookie.path)) continue;
    if (cookie.secure && parts->scheme != "https") continue;
    matching.push_back(&cookie);
  }
  if (matching.empty()) return std::nullopt;
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    // Longer paths come first, so a cookie for "/docs" precedes one of the same name for "/";
    // equal lengths go by age.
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
  // Set before reading, so a missing or broken jar is not tried again; the store starts empty and
  // the next save replaces the file.
  loaded_ = true;
  if (!jarPath_) return;
  // Reading a folder throws from the stream; anything but a file is no jar.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*jarPath_, ec)) return;
  std::ifstream in(*jarPath_, std::ios::binary);
  if (!in) return;
  // With exceptions turned off, broken text gives a discarded value, which fails the array test
  // below.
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
      // The one optional field: an entry without it loads as false, while any other missing field
      // drops the entry.
      cookie.httpOnly = entry.value("httpOnly", false);
      cookie.expires = entry.at("expires").get<std::int64_t>();
    } catch (const nlohmann::json::exception&) {
      continue;  // an entry that is not a cookie is left out
    }
    // Names and values go into the header as they are, so those read from the file are checked
    // too.
    if (!isCookieName(cookie.name) || !isCookieValue(cookie.value)) continue;
    // Creation numbers are not saved; the order in the file supplies new ones.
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
  // A failed save is only logged. The cookies stay in memory, and the next lasting change writes
  // the whole jar again.
  if (auto written = writeJar(*jarPath_, document.dump()); !written)
    BridgeLog::print("CookieStore: cookies not saved to", *jarPath_ + ":", written.error());
}

}  // namespace bridge
