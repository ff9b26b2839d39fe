#include "platform/http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "platform/base/strings.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/form.hpp"
#include "platform/http/negotiate.hpp"

namespace folionet::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// One file on disk, by the path it resolves to.
struct File {
  std::uint64_t size = 0;
  std::chrono::sys_seconds modified{};
  std::string lastModified;
  std::string etag;                            // quoted; empty unless the files carry one
  std::shared_ptr<const std::string> content;  // small files
  std::shared_ptr<const FileBody> disk;        // large files: sent from this descriptor
  // Content-Type and Last-Modified as header lines, made once for the type it was loaded as.
  std::shared_ptr<const std::string> fixed;
  std::string_view fixedType;
  // For a file loaded as the compressed sibling of another: the lines it is sent with as
  // that one, its type and Content-Encoding included.
  std::shared_ptr<const std::string> encodedFixed;
  std::string_view encodedType;
  bool readFailed = false;
  Clock::time_point expires;
};

// What a request path resolved to.
struct Target {
  std::string resolved;  // the real path of the file
  std::string_view contentType;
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

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// `extra`: further whole header lines (Cache-Control, Content-Encoding).
std::shared_ptr<const std::string> FixedHeaders(std::string_view contentType,
                                                std::string_view lastModified,
                                                std::string_view extra) {
  std::string lines;
  lines.reserve(48 + contentType.size() + lastModified.size() + extra.size());
  lines.append("Content-Type: ").append(contentType).append("\r\n");
  lines.append("Last-Modified: ").append(lastModified).append("\r\n");
  lines.append(extra);
  return std::make_shared<const std::string>(std::move(lines));
}

// The encodings a file may have a sibling in, by suffix, best first.
struct Sibling {
  Encoding encoding;
  std::string_view suffix;
  std::string_view line;  // its Content-Encoding line
};
constexpr std::array<Sibling, 2> kSiblings{{
    {Encoding::kBrotli, ".br", "Content-Encoding: br\r\n"},
    {Encoding::kGzip, ".gz", "Content-Encoding: gzip\r\n"},
}};

// Whether the If-None-Match list `header` names `etag` ("*" names any); weak tags compare
// by their opaque part.
bool NamesTag(std::string_view header, std::string_view etag) {
  if (etag.empty()) return false;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = platform::Trim(header.substr(0, comma), " \t");
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag) return true;
  }
  return false;
}

bool Inside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

class StaticFiles {
 public:
  StaticFiles(std::string root, StaticConfig config)
      : root_(std::move(root)), config_(std::move(config)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    if (!root_.empty()) realRoot_ = RealPath(root_).value_or(std::string());
    if (!config_.cacheControl.empty()) {
      cacheControl_ = "Cache-Control: " + config_.cacheControl + "\r\n";
    } else if (config_.maxAge.count() > 0) {
      cacheControl_ =
          "Cache-Control: public, max-age=" + std::to_string(config_.maxAge.count()) + "\r\n";
    }
    while (!config_.prefix.empty() && config_.prefix.back() == '/') config_.prefix.pop_back();
  }

  // Fills the response, or says the path names nothing to serve.
  bool Serve(Ctx& c) {
    if (root_.empty()) return false;
    auto path = NormalizeStaticPath(c.Path());
    if (!path) return false;
    if (!config_.prefix.empty()) {
      if (!path->starts_with(config_.prefix) || path->size() <= config_.prefix.size() ||
          (*path)[config_.prefix.size()] != '/') {
        return false;
      }
      path->erase(0, config_.prefix.size());
    }
    const bool head = c.Method() == "HEAD";
    const auto found = lookup(*path, head);
    if (!found) return false;
    auto [file, contentType] = *found;
    if (file->readFailed) {
      c.Status(500);
      (void)c.SendString("Internal Server Error");
      return true;
    }
    if (const auto sibling =
            config_.precompressed ? encoded(c, *path, head, contentType) : std::nullopt) {
      // The sibling's own bytes and time, under the type of the file it stands for.
      file = sibling->first;
      c.Res().fixedHeaders =
          file->encodedFixed && file->encodedType == contentType
              ? file->encodedFixed
              : FixedHeaders(contentType, file->lastModified,
                             extraLines(*file) + std::string(sibling->second->line));
    } else {
      // The file's own header lines, ready-made beside its bytes.
      c.Res().fixedHeaders = file->fixed && file->fixedType == contentType
                                 ? file->fixed
                                 : FixedHeaders(contentType, file->lastModified, extraLines(*file));
    }
    if (const std::string_view inm = c.Get("If-None-Match"); config_.etag && !inm.empty()) {
      if (NamesTag(inm, file->etag)) {
        c.Status(304);
        (void)c.SendString({});
        return true;
      }
    } else if (const auto ims = ParseHttpDate(c.Get("If-Modified-Since"));
               ims && file->modified <= *ims) {
      c.Status(304);
      (void)c.SendString({});
      return true;
    }
    c.Status(200);
    if (file->content) {
      c.SendShared(file->content);
    } else if (file->disk) {
      c.SendFile(file->disk);
    } else {
      c.SendFile(std::make_shared<const FileBody>(-1, file->size));  // HEAD: the length only
    }
    return true;
  }

 private:
  using Found = std::pair<std::shared_ptr<const File>, std::string_view>;

  // The last miss each thread saw, for as long as the shared set keeps it: a path asked for
  // again and again (a health probe) then misses without touching the shared lock.
  struct LastMiss {
    std::uint64_t owner = 0;
    std::string path;
    Clock::time_point expires;
  };
  static LastMiss& lastMiss() {
    static thread_local LastMiss last;
    return last;
  }
  void noteMiss(const std::string& path, Clock::time_point expires) const {
    LastMiss& last = lastMiss();
    last.owner = id_;
    last.path = path;
    last.expires = expires;
  }

  // The compressed sibling of the file at `path` that the request accepts, or null; a file
  // with any sibling varies by Accept-Encoding.
  std::optional<std::pair<std::shared_ptr<const File>, const Sibling*>> encoded(
      Ctx& c, const std::string& path, bool head, std::string_view contentType) {
    if (path.back() == '/') return std::nullopt;  // a directory's index: no siblings looked for
    for (const Sibling& s : kSiblings) {
      if (path.ends_with(s.suffix)) return std::nullopt;  // itself compressed
    }
    std::array<std::shared_ptr<const File>, kSiblings.size()> found;
    bool any = false;
    for (std::size_t i = 0; i < kSiblings.size(); ++i) {
      const auto f = lookup(path + std::string(kSiblings[i].suffix), head, contentType);
      if (f && !f->first->readFailed) {
        found[i] = f->first;
        any = true;
      }
    }
    if (!any) return std::nullopt;
    c.Vary("Accept-Encoding");
    const Encoding e =
        ChooseEncoding(c.Get("Accept-Encoding"),
                       Available{.gzip = found[1] != nullptr, .brotli = found[0] != nullptr});
    for (std::size_t i = 0; i < kSiblings.size(); ++i) {
      if (kSiblings[i].encoding == e) return std::pair(found[i], &kSiblings[i]);
    }
    return std::nullopt;
  }

  // Cache-Control and ETag, as whole lines, for `f`.
  std::string extraLines(const File& f) const {
    return f.etag.empty() ? cacheControl_ : cacheControl_ + "ETag: " + f.etag + "\r\n";
  }

  // `encodedAs`: the type of the file that `path` is the compressed sibling of.
  std::optional<Found> lookup(const std::string& path, bool head, std::string_view encodedAs = {}) {
    const auto now = Clock::now();
    if (const LastMiss& last = lastMiss();
        last.owner == id_ && last.expires > now && last.path == path) {
      return std::nullopt;
    }
    {
      std::shared_lock lock(mu_);
      if (const auto p = paths_.find(path); p != paths_.end()) {
        if (const auto f = files_.find(p->second.resolved);
            f != files_.end() && f->second->expires > now) {
          return Found{f->second, p->second.contentType};
        }
      } else if (const auto m = misses_.find(path); m != misses_.end() && m->second > now) {
        const auto expires = m->second;
        lock.unlock();
        noteMiss(path, expires);
        return std::nullopt;
      }
    }

    auto target = resolve(path);
    if (!target) {
      const auto expires = now + config_.cacheDuration;
      {
        std::unique_lock lock(mu_);
        if (misses_.size() >= config_.maxMisses) misses_.clear();
        misses_[path] = expires;
      }
      noteMiss(path, expires);
      return std::nullopt;
    }
    {
      // Another spelling of the path may have loaded the file already.
      std::shared_lock lock(mu_);
      if (const auto f = files_.find(target->resolved);
          f != files_.end() && f->second->expires > now) {
        auto file = f->second;
        lock.unlock();
        remember(path, *target);
        return Found{std::move(file), target->contentType};
      }
    }
    if (head) {
      auto file = stat(target->resolved, config_.etag);
      if (!file) return std::nullopt;
      return Found{std::move(file), target->contentType};
    }
    auto file = load(target->resolved);
    if (!file) return std::nullopt;
    file->expires = now + config_.cacheDuration;
    file->fixed = FixedHeaders(target->contentType, file->lastModified, extraLines(*file));
    file->fixedType = target->contentType;
    if (!encodedAs.empty()) {
      for (const Sibling& s : kSiblings) {
        if (!path.ends_with(s.suffix)) continue;
        file->encodedFixed =
            FixedHeaders(encodedAs, file->lastModified, extraLines(*file) + std::string(s.line));
        file->encodedType = encodedAs;
      }
    }
    std::shared_ptr<const File> shared = std::move(file);
    if (!shared->readFailed) store(path, *target, shared, now);
    return Found{std::move(shared), target->contentType};
  }

  // The real file a normalised path names, when it lies inside the root: a directory gives
  // its index file.
  std::optional<Target> resolve(const std::string& path) {
    std::string root;
    {
      std::shared_lock lock(mu_);
      root = realRoot_;
    }
    if (root.empty()) {
      // The directory did not exist at start; it may now.
      root = RealPath(root_).value_or(std::string());
      if (root.empty()) return std::nullopt;
      std::unique_lock lock(mu_);
      realRoot_ = root;
    }
    auto real = RealPath(root_ + path);
    if (!real || (*real != root && !Inside(*real, root))) return std::nullopt;
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return std::nullopt;
    std::string_view typeOf = path;
    if (S_ISDIR(st.st_mode)) {
      real = RealPath(*real + "/" + config_.index);
      if (!real || !Inside(*real, root)) return std::nullopt;
      if (::stat(real->c_str(), &st) != 0) return std::nullopt;
      typeOf = config_.index;
    }
    if (!S_ISREG(st.st_mode) || *real == root) return std::nullopt;
    return Target{std::move(*real), ContentTypeFor(typeOf)};
  }

  static void describe(File& f, const struct stat& st, bool etag) {
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.modified = std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec));
    f.lastModified = FormatHttpDate(std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec));
    if (etag) {
      char tag[48];
      std::snprintf(tag, sizeof tag, "\"%llx-%llx\"",
                    static_cast<unsigned long long>(st.st_mtim.tv_sec),
                    static_cast<unsigned long long>(st.st_size));
      f.etag = tag;
    }
  }

  static std::shared_ptr<const File> stat(const std::string& resolved, bool etag) {
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto f = std::make_shared<File>();
    describe(*f, st, etag);
    return f;
  }

  std::unique_ptr<File> load(const std::string& resolved) const {
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;  // cannot be opened: not there as far as clients can tell
    auto owned = std::make_shared<FileBody>(fd, 0);  // closes the descriptor whatever happens
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto f = std::make_unique<File>();
    describe(*f, st, config_.etag);
    if (f->size > config_.maxCachedFileSize) {
      owned->size = f->size;
      f->disk = std::move(owned);
      return f;
    }
    std::string content(f->size, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
      const ssize_t n =
          ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != content.size()) {
      f->readFailed = true;
      return f;
    }
    f->content = std::make_shared<const std::string>(std::move(content));
    return f;
  }

  // Caller holds no lock.
  void remember(const std::string& path, const Target& target) {
    std::unique_lock lock(mu_);
    rememberLocked(path, target);
  }

  void rememberLocked(const std::string& path, const Target& target) {
    if (paths_.insert_or_assign(path, target).second) pathOrder_.push_back(path);
    while (paths_.size() > config_.maxEntries && !pathOrder_.empty()) {
      paths_.erase(pathOrder_.front());
      pathOrder_.pop_front();
    }
  }

  void store(const std::string& path, const Target& target, std::shared_ptr<const File> file,
             Clock::time_point now) {
    const std::size_t bytes = file->content ? file->content->size() : 0;
    std::unique_lock lock(mu_);
    auto [it, inserted] = files_.try_emplace(target.resolved, file);
    if (!inserted) {
      bytes_ -= it->second->content ? it->second->content->size() : 0;
      it->second = file;
    }
    bytes_ += bytes;
    fileOrder_.emplace_back(target.resolved, file);
    rememberLocked(path, target);
    // Oldest first: every entry lives as long, so the front is also the first to expire.
    while (!fileOrder_.empty() &&
           (bytes_ > config_.maxBytes || files_.size() > config_.maxEntries ||
            fileOrder_.front().second->expires <= now ||
            fileOrder_.size() > 2 * config_.maxEntries)) {
      auto& [key, old] = fileOrder_.front();
      if (const auto f = files_.find(key); f != files_.end() && f->second == old) {
        bytes_ -= old->content ? old->content->size() : 0;
        files_.erase(f);
      }
      fileOrder_.pop_front();
    }
  }

  static std::uint64_t nextId() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const std::uint64_t id_ = nextId();  // tells one instance's misses from another's
  std::string root_;
  StaticConfig config_;
  std::string cacheControl_;  // its header line, or empty

  std::shared_mutex mu_;  // guards everything below
  std::string realRoot_;
  std::unordered_map<std::string, std::shared_ptr<const File>> files_;
  std::deque<std::pair<std::string, std::shared_ptr<const File>>> fileOrder_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, Target> paths_;
  std::deque<std::string> pathOrder_;
  std::unordered_map<std::string, Clock::time_point> misses_;
};

// Not a coroutine: nothing here waits, and a miss hands back the next handler's awaitable.
boost::asio::awaitable<Result<void>> Static(StaticFiles& files, Ctx& c) {
  if (files.Serve(c)) return Answered();
  c.ResetResponse();
  return c.Next();
}

}  // namespace

std::optional<std::string> NormalizeStaticPath(std::string_view rawPath) {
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
  std::string out;
  out.reserve(p.size());
  for (std::size_t start = 1; start <= p.size();) {
    const std::size_t slash = std::min(p.find('/', start), p.size());
    const std::string_view seg(p.data() + start, slash - start);
    start = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    if (seg.front() == '.' && !(out.empty() && seg == ".well-known")) return std::nullopt;
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty() || p.back() == '/') out.push_back('/');
  return out;
}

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
  return [files](Ctx& c) { return Static(*files, c); };
}

}  // namespace folionet::platform::http
