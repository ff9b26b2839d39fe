#pragma once

// Page checks in Debian's Chromium: a node script of tests/browser driven by playwright-core.
//
// To add one: write tests/browser/NAME.mjs on tests/browser/browser.mjs (launch() once per
// script, one page per case, tripwire() for script that must not run, screenshot() for a
// look); in the C++ test, start the server (SiteServer) and call
//   auto run = RunBrowserScript("NAME.mjs", server->BaseUrl());
//   ASSERT_TRUE(run.has_value()) << run.error().Text();
// and link the test with tests_support and depend on `browser_deps` (tests/browser's npm ci).
// Screenshots land in the build tree's screenshots/ directory.

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::tests::support {

// Where scripts save their screenshots: BUILD_DIR/screenshots.
[[nodiscard]] std::string ScreenshotDir();

// Runs tests/browser/`script` with node, BASE_URL=`baseUrl` and SCREENSHOT_DIR in its
// environment (the rest inherited, so PATH finds chromium) and `args` after the script. Gives
// the script's standard output when it exits 0; otherwise an error with its exit status and
// everything it printed. A script still running after `wait` is stopped and fails.
[[nodiscard]] platform::Result<std::string> RunBrowserScript(
    const std::string& script, const std::string& baseUrl,
    const std::vector<std::string>& args = {},
    std::chrono::seconds wait = std::chrono::seconds(120));

}  // namespace folionet::tests::support
