/*
 * Runs the media library against a real temporary directory and fixture images. Each test opens a
 * Library on a directory of its own, drives its coroutines to the end with Await, and compares the
 * directory's content with the names the library gives. Between them the tests cover keeping and
 * removing an image, refusals that must leave no file, and what Open does with old temporary files
 * and unusable paths.
 */
#include "internal/service/media/library.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/image/image.hpp"

namespace folionet::internal::service::media {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using handler::admin::MediaUpload;

// Read in binary mode, since the hash and the decoder need the exact bytes.
std::shared_ptr<const std::string> Fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
}

// Runs `a` to its end on a loop of this thread.
template <class T>
T Await(asio::awaitable<T> a) {
  // The optional lets T go without a default constructor. run returns once the coroutine has
  // finished, so the locals it refers to outlive it.
  asio::io_context ioc;
  std::optional<T> out;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
  ioc.run();
  return std::move(*out);
}

class LibraryTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the X's in place, so it needs a mutable string, and root_
  // is taken from it afterwards. dir_ is two levels below and not created, which leaves that to
  // Open.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folionet_media_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = (root_ / "media" / "nested").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  std::string dir_;
};

TEST_F(LibraryTest, KeepsEverySizeUnderItsNameAndNeverWritesOverOne) {
  auto library = Library::Open(Settings{.dir = dir_});
  ASSERT_TRUE(library.has_value()) << library.error().Text();
  const auto phone = Fixture("phone.jpg");
  const auto upload = Await((*library)->Inspect(phone));
  ASSERT_TRUE(upload.has_value()) << upload.error().Text();
  EXPECT_EQ(upload->hash.size(), 32u);
  EXPECT_EQ(upload->format, "jpg");
  EXPECT_EQ(upload->width, 2000);
  EXPECT_EQ(upload->height, 1200);

  ASSERT_TRUE(Await((*library)->Keep(phone, *upload)).has_value());
  std::vector<std::string> want = Library::FileNames(*upload);
  // Three widths up to 1600 give a JPEG and a WebP each, which makes six; 2000 adds only a JPEG,
  // the seventh.
  ASSERT_EQ(want.size(), 7u);
  EXPECT_EQ(want[0], upload->hash + "-480.jpg");
  EXPECT_EQ(want[5], upload->hash + "-1600.webp");
  EXPECT_EQ(want[6], upload->hash + "-2000.jpg");
  // Sorted only after the checks by position: as text "-1600" comes before "-480", so width order
  // is lost here.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);  // and no temporary file left

  // A name keeps its bytes: a second keep of the same upload leaves the files as they were.
  struct stat before {};
  ASSERT_EQ(::stat((dir_ + "/" + want[0]).c_str(), &before), 0);
  ASSERT_TRUE(Await((*library)->Keep(phone, *upload)).has_value());
  struct stat after {};
  ASSERT_EQ(::stat((dir_ + "/" + want[0]).c_str(), &after), 0);
  // The same inode shows that no new file was put in place of the first one.
  EXPECT_EQ(before.st_ino, after.st_ino);

  ASSERT_TRUE(Await((*library)->Remove(*upload)).has_value());
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Await((*library)->Remove(*upload)).has_value());  // already gone
}

TEST_F(LibraryTest, ARefusedUploadLeavesNothing) {
  // The fixture has 2000 x 1200 = 2,400,000 pixels, far above this limit of 1000, so Inspect
  // already refuses it.
  auto library = Library::Open(Settings{.dir = dir_, .maxPixels = 1000});
  ASSERT_TRUE(library.has_value()) << library.error().Text();
  const auto tooLarge = Await((*library)->Inspect(Fixture("phone.jpg")));
  ASSERT_FALSE(tooLarge.has_value());
  ASSERT_NE(platform::As<platform::image::RefusedError>(tooLarge.error()), nullptr);

  auto roomy = Library::Open(Settings{.dir = dir_});
  ASSERT_TRUE(roomy.has_value());
  const auto truncated = Fixture("truncated.jpg");
  const auto upload = Await((*roomy)->Inspect(truncated));
  ASSERT_TRUE(upload.has_value()) << upload.error().Text();  // its header is whole
  // The header passes Inspect, so the damage shows only when the sizes are made, which Keep does
  // before it writes the first file.
  const auto kept = Await((*roomy)->Keep(truncated, *upload));
  ASSERT_FALSE(kept.has_value());
  const auto* refused = platform::As<platform::image::RefusedError>(kept.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->why, platform::image::Refusal::kCorrupt);
  EXPECT_TRUE(Files().empty());
}

TEST_F(LibraryTest, OpeningRemovesOldTemporaryFilesAndFailsWhereNothingCanBeWritten) {
  fs::create_directories(dir_);
  const std::string old = dir_ + "/.tmp-x-480.jpg-1", fresh = dir_ + "/.tmp-y-480.jpg-2";
  std::ofstream(old) << "half";
  std::ofstream(fresh) << "half";
  // Two hours is past the one-hour limit; the other file keeps its current time and has to
  // survive.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(Library::Open(Settings{.dir = dir_}).has_value());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));  // perhaps another server's upload under way

  const std::string file = (root_ / "a-file").string();
  std::ofstream(file) << "x";
  // Here the path itself is a regular file; in the next check a regular file stands where a parent
  // directory is needed.
  EXPECT_FALSE(Library::Open(Settings{.dir = file}).has_value());
  EXPECT_FALSE(Library::Open(Settings{.dir = file + "/below"}).has_value());
}

}  // namespace
}  // namespace folionet::internal::service::media
