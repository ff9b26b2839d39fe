// The media library in Chromium against the server binary, a real database and a scratch
// MEDIA_PATH: an upload from the editor's picker, the cover and an image of the text chosen
// from it, both on the public page in every size, and the library's own page
// (tests/browser/media.mjs).

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SourcePath;

TEST(BrowserMedia, AnImageFromThePickerIsTheCoverAndInTheTextInEverySize) {
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(support::kOwner).has_value());
  const std::string scratch = support::MakeTempDir("browser-media");
  support::ProcessOptions make;
  make.path = "/usr/bin/python3";
  make.args = {SourcePath("tests/support/make_images.py"), scratch, "1200", "2000"};
  auto maker = support::Process::Start(make);
  ASSERT_TRUE(maker.has_value()) << maker.error().Text();
  ASSERT_EQ(maker->Wait(std::chrono::seconds(60)), 0) << maker->Stderr();

  support::SiteServer::Options options;
  options.env = support::SignInEnv({{"MEDIA_PATH", scratch + "/media"}});
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run = support::RunBrowserScript("media.mjs", (*server)->BaseUrl(),
                                       {support::kOwnerName, support::kOwnerPassword, scratch});
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  std::printf("%s", run->c_str());
  // The saved article, as the database holds it.
  auto image = (*db)->QueryValue("SELECT image FROM article WHERE id = 1");
  ASSERT_TRUE(image.has_value()) << image.error().Text();
  auto hash = (*db)->QueryValue("SELECT hash FROM media WHERE name = 'phone.jpg'");
  ASSERT_TRUE(hash.has_value() && hash->has_value());
  EXPECT_EQ(image->value_or(""), "/media/" + **hash + "-1600.jpg");
  auto text = (*db)->QueryValue("SELECT LEFT(text, 75) FROM article WHERE id = 1");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->value_or(""), "<img src=\"/media/" + **hash + "-1600.jpg\" alt=\"phone\"><p>");
}

}  // namespace
}  // namespace folionet::tests
