#include "platform/http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "platform/base/strings.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/form.hpp"

namespace folionet::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  bool found = false;
  bool readFailed = false;
  std::shared_ptr<const std::string> content;
  std::string contentType;
  std::chrono::system_clock::time_point modified;
  std::string lastModified;
  Clock::time_point expires;
};

// An escape that hides a dot, a separator or NUL: such paths are never looked up.
bool HasHiddenEscape(std::string_view raw) {
  for (std::size_t i = raw.find('%'); i != std::string_view::npos; i = raw.find('%', i + 1)) {
    const std::string_view e = raw.substr(i + 1, 2);
    if (platform::EqualsIgnoreCase(e, "2e") || platform::EqualsIgnoreCase(e, "2f") ||
        platform::EqualsIgnoreCase(e, "5c") || e == "00") {
      return true;
    }
  }
  return false;
}

// The decoded path when it is safe to look up below the root, else nullopt.
std::optional<std::string> SafeRelative(std::string_view rawPath) {
  std::string p;
  if (rawPath.find('%') == std::string_view::npos) {
    p = rawPath;  // the common case: nothing to decode
  } else {
    if (HasHiddenEscape(rawPath)) return std::nullopt;
    auto decoded = PercentDecode(rawPath, false);
    if (!decoded) return std::nullopt;
    p = std::move(*decoded);
  }
  if (p.empty() || p.front() != '/') return std::nullopt;
  if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) return std::nullopt;
  for (std::size_t start = 0;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view seg(p.data() + start,
                               (slash == std::string::npos ? p.size() : slash) - start);
    if (seg == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return p;
}

class StaticFiles {
 public:
  StaticFiles(std::string root, StaticConfig config)
      : root_(std::move(root)), config_(std::move(config)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  Result<void> operator()(Ctx& c) {
    if (root_.empty()) return c.Next();
    const auto rel = SafeRelative(c.Path());
    if (!rel) return c.Next();
    const std::shared_ptr<const Entry> e = lookup(*rel);
    if (!e->found) {
      c.ResetResponse();
      return c.Next();
    }
    if (e->readFailed) {
      c.Status(500);
      return c.SendString("Internal Server Error");
    }
    c.Set("Last-Modified", e->lastModified);
    if (const auto ims = ParseHttpDate(c.Get("If-Modified-Since"))) {
      if (std::chrono::floor<std::chrono::seconds>(e->modified) <= *ims) {
        c.Status(304);
        return c.SendString({});
      }
    }
    c.Status(200);
    c.Type(e->contentType);
    c.SendShared(e->content);
    return {};
  }

 private:
  std::shared_ptr<const Entry> lookup(const std::string& rel) {
    const auto now = Clock::now();
    {
      std::shared_lock lock(mu_);
      const auto it = cache_.find(rel);
      if (it != cache_.end() && it->second->expires > now) return it->second;
    }
    auto e = std::make_shared<Entry>(load(rel));
    e->expires = now + config_.cacheDuration;
    std::unique_lock lock(mu_);
    if (cache_.size() >= config_.maxEntries) {
      std::erase_if(cache_, [&](const auto& kv) { return kv.second->expires <= now; });
    }
    if (cache_.size() < config_.maxEntries) cache_[rel] = e;
    return e;
  }

  Entry load(const std::string& rel) const {
    Entry e;
    std::string path = root_ + rel;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return e;
    if (S_ISDIR(st.st_mode)) {
      if (path.back() != '/') path.push_back('/');
      path += config_.index;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return e;
    } else if (!S_ISREG(st.st_mode)) {
      return e;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return e;  // cannot be opened: not there as far as clients can tell
    e.found = true;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
      e.readFailed = true;
      return e;
    }
    e.content = std::make_shared<const std::string>(std::move(buf).str());
    e.contentType = std::string(ContentTypeFor(path));
    e.modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    e.lastModified = FormatHttpDate(e.modified);
    return e;
  }

  std::string root_;
  StaticConfig config_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> cache_;
};

}  // namespace

std::string_view ContentTypeFor(std::string_view filename) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = filename.rfind('/');
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = platform::ToLower(filename.substr(dot));
  for (const auto& [e, t] : kTypes) {
    if (e == ext) return t;
  }
  return "application/octet-stream";
}

Handler NewStatic(std::string root, StaticConfig config) {
  auto files = std::make_shared<StaticFiles>(std::move(root), std::move(config));
  return [files](Ctx& c) { return (*files)(c); };
}

}  // namespace folionet::platform::http
