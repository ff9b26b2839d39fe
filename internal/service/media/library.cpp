/*
 * Turns the bytes of an uploaded image into files named after their hash, and deletes those files
 * again. Open is the only way to get a Library: it prepares the directory and clears old temporary
 * files before any work starts. Inspect reads the header and hashes the bytes into a MediaUpload,
 * which the caller hands to Keep or Remove; both derive the file names from it through FileNames,
 * so no list of files is stored. The blocking work of all three runs on the pool, and the
 * coroutine waits for it there.
 */
#include "internal/service/media/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "platform/image/image.hpp"

namespace folionet::internal::service::media {

namespace image = platform::image;
using handler::admin::MediaUpload;
using platform::Fail;
using platform::Result;

namespace {

// Shared by the probe, Place and RemoveStaleTemps: a temporary file made under another prefix
// would never be swept.
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::chrono::hours kStaleTemp{1};

// Reads errno, so it has to be called before another system call can change it.
std::string SystemError(std::string_view what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

// The first 16 bytes of the SHA-256 of `bytes`, in lower-case hex.
std::string HashOf(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty result means the digest failed; Inspect turns it into an error, so no file is named
  // without a hash.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  std::string hex;
  // Two digits for each byte keep the length fixed: 0x0a gives "0a", and 16 bytes give 32
  // characters.
  for (unsigned i = 0; i < 16 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Each thread has its own generator, so the workers need no lock to draw from it.
std::string RandomSuffix() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}", random());
}

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// of 100 bytes with 60 taken, the next call gets 40.
Result<void> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(SystemError("write", path));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `bytes` as `dir`/`name`, unless a file of that name is there already: a name is made only
// from the bytes it holds, so the one there is the same.
Result<void> Place(const std::string& dir, const std::string& name, std::string_view bytes) {
  const std::string final = dir + "/" + name;
  // Only a shortcut that saves the writing; two workers may both pass it, and the link below
  // settles which one makes the name.
  if (::access(final.c_str(), F_OK) == 0) return {};
  // The temporary file is in the same directory because a hard link can't cross file systems.
  const std::string temp = dir + "/" + std::string(kTempPrefix) + name + "-" + RandomSuffix();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("create", temp));
  auto written = WriteAll(fd, bytes, temp);
  // The data is synced before the final name exists, so that name can't appear after a crash with
  // its content missing.
  if (written && ::fsync(fd) != 0) written = Fail(SystemError("sync", temp));
  if (::close(fd) != 0 && written) written = Fail(SystemError("close", temp));
  // link fails when the name exists, where rename would replace the file; EEXIST means another
  // writer was first with the same bytes, which counts as success.
  if (written && ::link(temp.c_str(), final.c_str()) != 0 && errno != EEXIST) {
    written = Fail(SystemError("link", final));
  }
  ::unlink(temp.c_str());
  return written;
}

// Syncing a file doesn't secure its directory entry, so added and removed names need this sync of
// their own.
Result<void> SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", dir));
  const int r = ::fsync(fd);
  ::close(fd);
  if (r != 0) return Fail(SystemError("sync", dir));
  return {};
}

void RemoveStaleTemps(const std::string& dir) {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.path().filename().string().starts_with(kTempPrefix)) continue;
    const auto written = entry.last_write_time(ec);
    // A file whose time can't be read stays; one written ten minutes ago stays too, as its upload
    // may still be running.
    if (!ec && now - written > kStaleTemp) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

// The pool reads settings_, not the moved-from parameter; this works because settings_ is declared
// before pool_.
Library::Library(Settings settings)
    : settings_(std::move(settings)),
      pool_(std::make_unique<platform::async::Offload>(settings_.workers, settings_.queue,
                                                       settings_.niceness)) {}

Result<std::unique_ptr<Library>> Library::Open(Settings settings) {
  std::error_code ec;
  std::filesystem::create_directories(settings.dir, ec);
  if (ec) return Fail(fmt::format("can't make {}: {}", settings.dir, ec.message()));
  const std::string probe =
      settings.dir + "/" + std::string(kTempPrefix) + "probe-" + RandomSuffix();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("can't write in", settings.dir));
  ::close(fd);
  ::unlink(probe.c_str());
  RemoveStaleTemps(settings.dir);
  return std::unique_ptr<Library>(new Library(std::move(settings)));
}

// Keep pairs these names with the variants by position, so the order here must match the order
// MakeVariants returns them in.
std::vector<std::string> Library::FileNames(const MediaUpload& image) {
  std::vector<std::string> names;
  const std::vector<int> pages = image::PageWidths(image.width);
  for (const int w : image::VariantWidths(image.width)) {
    names.push_back(fmt::format("{}-{}.{}", image.hash, w, image.format));
    if (std::find(pages.begin(), pages.end(), w) != pages.end()) {
      names.push_back(fmt::format("{}-{}.webp", image.hash, w));
    }
  }
  return names;
}

// Only the header is read, so an image with damaged pixel data can pass here and be refused later
// by Keep. The job holds its own share of the bytes and a copy of the limit.
boost::asio::awaitable<Result<MediaUpload>> Library::Inspect(
    std::shared_ptr<const std::string> bytes) const {
  auto inspect = [bytes = std::move(bytes),
                  maxPixels = settings_.maxPixels]() -> Result<MediaUpload> {
    auto header = image::ReadHeader(*bytes, maxPixels);
    if (!header) return Fail(header.error());
    MediaUpload upload;
    upload.hash = HashOf(*bytes);
    if (upload.hash.empty()) return Fail("can't hash the upload");
    upload.format = std::string(image::Extension(image::FallbackFormat(*header)));
    upload.width = header->uprightWidth;
    upload.height = header->uprightHeight;
    return upload;
  };
  // There are two results, one inside the other: the outer one fails when the pool doesn't run the
  // job, the inner one is the job's own.
  auto done = co_await pool_->Run(std::move(inspect));
  if (!done) co_return Fail(done.error());
  co_return std::move(*done);
}

boost::asio::awaitable<Result<void>> Library::Keep(std::shared_ptr<const std::string> bytes,
                                                   MediaUpload upload) const {
  auto keep = [bytes = std::move(bytes), upload = std::move(upload), dir = settings_.dir,
               maxPixels = settings_.maxPixels]() -> Result<void> {
    auto header = image::ReadHeader(*bytes, maxPixels);
    if (!header) return Fail(header.error());
    // Every size is made before any is written: a refusal leaves nothing behind.
    auto variants = image::MakeVariants(*bytes, *header);
    if (!variants) return Fail(variants.error());
    const std::vector<std::string> names = FileNames(upload);
    // The loop below indexes both lists with one counter, so differing lengths must stop here.
    if (names.size() != variants->size()) return Fail("the sizes made are not the sizes named");
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A failure midway leaves the files already placed; a repeated Keep finds them and goes on
      // with the rest.
      if (auto r = Place(dir, names[i], (*variants)[i].bytes); !r) return Fail(r.error());
    }
    return SyncDir(dir);
  };
  auto done = co_await pool_->Run(std::move(keep));
  if (!done) co_return Fail(done.error());
  co_return std::move(*done);
}

boost::asio::awaitable<Result<void>> Library::Remove(MediaUpload image) const {
  auto remove = [image = std::move(image), dir = settings_.dir]() -> Result<void> {
    for (const std::string& name : FileNames(image)) {
      const std::string path = dir + "/" + name;
      // A missing file counts as removed, so Remove can be repeated after it stopped halfway.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Fail(SystemError("remove", path));
      }
    }
    return SyncDir(dir);
  };
  auto done = co_await pool_->Run(std::move(remove));
  if (!done) co_return Fail(done.error());
  co_return std::move(*done);
}

}  // namespace folionet::internal::service::media
