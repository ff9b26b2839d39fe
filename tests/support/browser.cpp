/*
 * Runs a node script against a base URL and turns its outcome into a Result: standard output on
 * exit 0, otherwise an error that carries what it printed. Process owns the child, so returning
 * also ends it and deletes its output files, after their text has been copied.
 */
#include "tests/support/browser.hpp"

#include <csignal>
#include <map>

#include "tests/support/process.hpp"
#include "tests/support/test_db.hpp"

extern char** environ;

namespace folionet::tests::support {

std::string ScreenshotDir() { return FOLIONET_SCREENSHOT_DIR; }

platform::Result<std::string> RunBrowserScript(const std::string& script,
                                               const std::string& baseUrl,
                                               const std::vector<std::string>& args,
                                               std::chrono::seconds wait) {
  ProcessOptions o;
  o.path = FOLIONET_NODE;
  o.args.push_back(SourcePath("tests/browser/" + script));
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.workdir = SourcePath("tests/browser");
  // One value per name: the inherited environment with ours over it.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // The first value wins when a name occurs twice; entries without '=' are skipped.
    if (eq != std::string::npos) o.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  o.env["BASE_URL"] = baseUrl;
  o.env["SCREENSHOT_DIR"] = ScreenshotDir();
  auto p = Process::Start(o);
  if (!p) return platform::Fail(p.error().Text());
  auto status = p->Wait(wait);
  if (!status) {
    // SIGTERM first, so that playwright closes its browser on the way out.
    p->Signal(SIGTERM);
    // Leaves up to ten seconds for closing down before the output is read. The status is not used,
    // as the run has failed either way; a script still alive is killed when `p` goes.
    status = p->Wait(std::chrono::seconds(10));
    return platform::Fail(script + " did not finish within " + std::to_string(wait.count()) +
                          " s\n" + p->Stdout() + p->Stderr());
  }
  if (*status != 0) {
    return platform::Fail(script + " exited with " + std::to_string(*status) + "\n" + p->Stdout() +
                          p->Stderr());
  }
  return p->Stdout();
}

}  // namespace folionet::tests::support
