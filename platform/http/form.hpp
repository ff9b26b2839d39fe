#pragma once

// Request bodies of HTML forms: application/x-www-form-urlencoded and multipart/form-data.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::platform::http {

struct FormFile {
  std::string field;
  std::string filename;
  std::string contentType;
  std::string content;
};

class Form {
 public:
  void Add(std::string name, std::string value) {
    values_.emplace_back(std::move(name), std::move(value));
  }
  void AddFile(FormFile f) { files_.push_back(std::move(f)); }

  // The first value of `name`, or "" when absent.
  [[nodiscard]] std::string Value(std::string_view name) const;
  // Every value of `name`, in body order.
  [[nodiscard]] std::vector<std::string> Values(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& All() const {
    return values_;
  }
  [[nodiscard]] const std::vector<FormFile>& Files() const { return files_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<FormFile> files_;
};

// Percent-decoding; `plusIsSpace` for form and query encoding. Fails on a bad escape.
[[nodiscard]] Result<std::string> PercentDecode(std::string_view s, bool plusIsSpace);

// `path` as it goes into an address: letters, digits, "/" and "-._~!$&*+,:;=@" as they are,
// every other byte (a "%", "?" or "#" too) percent-encoded, so that the decoded address gives
// `path` back exactly.
[[nodiscard]] std::string PercentEncodePath(std::string_view path);

// As PercentEncodePath, for a path that may already hold escapes (its segments made with
// PercentEncodeSegment): a "%" followed by two hex digits stays an escape, a bare one is
// encoded.
[[nodiscard]] std::string PercentEncodePathKeepingEscapes(std::string_view path);

// `text` as one segment of a path: what PercentEncodePath keeps but "/" as it is, every other
// byte ("/", "\", "%", "?", "#", blanks, controls, UTF-8) percent-encoded, so that the segment
// cannot change the path it stands in and one decoding gives `text` back.
[[nodiscard]] std::string PercentEncodeSegment(std::string_view text);

// What one form may hold. A body past either bound fails with status 413 and the parse stops
// there: a few megabytes of "a&a&..." cost neither a pair each nor the time to make them.
struct FormLimits {
  // Fields (files included); every piece between two "&" counts, an empty one too.
  std::size_t fields = 1000;
  // Bytes of a field's name, decoded. The admin's longest is 12; 256 leaves room for any
  // hand-made form, and a thousand such names stay under 256 KiB.
  std::size_t nameBytes = 256;
};

// "a=1&b=2" into a form (query strings too).
[[nodiscard]] Result<Form> ParseUrlEncoded(std::string_view body, const FormLimits& limits = {});

// A multipart/form-data body with the boundary taken from `contentType`.
[[nodiscard]] Result<Form> ParseMultipart(std::string_view contentType, std::string_view body,
                                          const FormLimits& limits = {});

// The body by its content type; other types fail with status 422.
[[nodiscard]] Result<Form> ParseFormBody(std::string_view contentType, std::string_view body,
                                         const FormLimits& limits = {});

}  // namespace folionet::platform::http
