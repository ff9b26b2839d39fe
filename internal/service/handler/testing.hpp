#pragma once

// What the tests of the public and the admin pages share: views that keep what each render
// was given, failures made on purpose, addresses compared as the database compares them, and
// a fixture with the two languages, the test's own log and an application over those views.
// The repositories of each side are faked beside their tests (fakes_test.hpp).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"
#include "platform/http/app.hpp"
#include "platform/http/views.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler::testing {

// Addresses compared as the database compares them: ASCII letter case and trailing blanks
// do not count.
[[nodiscard]] bool SameAddress(std::string_view a, std::string_view b);

// A database failure made on purpose: "select: boom", or another statement's.
[[nodiscard]] platform::Error Boom(std::string_view statement = "select");

// A fake's call fails with the error that `failures` holds under the call's name, as named in
// the interface ("GetByURL").
struct Failing {
  std::map<std::string, platform::Error> failures;
  [[nodiscard]] const platform::Error* Fails(const std::string& op) const {
    const auto f = failures.find(op);
    return f == failures.end() ? nullptr : &f->second;
  }
};

struct Rendered {
  std::string name;
  std::string layout;
  platform::tmpl::Value data;
};

// Keeps what each render was given and answers with the template's name and the number of
// the render ("article#2").
class RecordingViews final : public platform::http::Views {
 public:
  platform::Result<void> Load() override { return {}; }
  platform::Result<std::string> Render(std::string_view name, const std::any& binding,
                                       std::string_view layout) const override;
  platform::Result<std::string> RenderReusable(std::string_view name, const std::any& binding,
                                               std::string_view layout,
                                               bool& reusable) const override {
    reusable = reuse;
    return Render(name, binding, layout);
  }
  mutable std::mutex mu;
  mutable std::vector<Rendered> renders;
  bool reuse = true;  // what RenderReusable says: true, as of the site's templates
};

// The text at `path` in a map value, keys joined by '.' ("form.Username"); "<missing>" when
// a key is not there.
[[nodiscard]] std::string Text(const platform::tmpl::Value& v, std::string_view path);

// i18n with "ru" (id 1, the default) and "en" (id 2); the log at INFO in a file of the test's
// own; an application over RecordingViews, to which a test adds its routes.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `method` `target` with Host "blog.test", and a body sent as a form when `form` says so.
  [[nodiscard]] platform::http::Response Handle(
      std::string method, std::string target, std::string body = {}, bool form = false,
      const std::map<std::string, std::string>& headers = {}) const;

  // The last render's data.
  [[nodiscard]] platform::tmpl::Value LastData() const;
  // The log records so far, one JSON object each.
  [[nodiscard]] std::vector<nlohmann::json> LogRecords() const;
  // "LEVEL msg" of every log record so far.
  [[nodiscard]] std::vector<std::string> Log() const;
  // The messages of the ERROR records so far.
  [[nodiscard]] std::vector<std::string> Errors() const;

  std::shared_ptr<RecordingViews> views = std::make_shared<RecordingViews>();
  std::unique_ptr<platform::http::App> app;
  std::filesystem::path logPath;
};

}  // namespace folionet::internal::service::handler::testing
