/*
 * Re-indents one JSON record and hands it to the mail client as a plain-text body. A first pass
 * lets the JSON parser judge the text; a second walks the characters and changes only the
 * whitespace outside strings. The second pass has no error handling of its own and relies on the
 * first for matched brackets and closed strings. NewEmailWriter refuses a null client, which is
 * why Write uses its client without a check.
 */
#include "shared/logger/email_writer.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace folionet::shared::logger {
namespace {

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kSpace = " \t\r\n";

// A validating SAX consumer that keeps nothing but the first error's text.
struct Checker : nlohmann::json_sax<nlohmann::json> {
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Stops the parse; sax_parse then returns false and IndentJSON reports the saved text.
    return false;
  }
};

void NewLine(std::string& out, int depth) {
  out += '\n';
  for (int i = 0; i < depth; ++i) out += kIndent;
}

}  // namespace

platform::Result<std::string> IndentJSON(std::string_view text) {
  Checker checker;
  // The final `true` makes the parser demand the end of input after the value, so `{} {}` fails
  // instead of passing on its first value.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &checker,
                                 nlohmann::json::input_format_t::json, true)) {
    return platform::Fail(checker.error.empty() ? std::string("invalid JSON") : checker.error);
  }

  const std::size_t first = text.find_first_not_of(kSpace);
  const std::size_t last = text.find_last_not_of(kSpace);  // valid JSON is never all blanks
  const std::string_view value = text.substr(first, last - first + 1);

  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  // Set after an opening bracket; the line break is written only once the first element
  // shows up, so empty containers stay "{}" and "[]".
  bool pendingBreak = false;
  for (const char c : value) {
    if (inString) {
      out += c;
      // The character after a backslash is copied without being examined, so in `"a\"b"` the
      // middle quote doesn't end the string. An escaped backslash likewise uses up the flag, and a
      // quote right after it does close the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (kSpace.find(c) != std::string_view::npos) continue;
    if (pendingBreak && c != '}' && c != ']') NewLine(out, depth);
    // Read before the flag is cleared below. For `[]` it is true and the closing bracket follows
    // directly; for `[1]` the 1 has already cleared the flag, so the bracket gets a line of its
    // own.
    const bool closesEmpty = pendingBreak && (c == '}' || c == ']');
    pendingBreak = false;
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        pendingBreak = true;
        break;
      case '}':
      case ']':
        // Lowered before the break, so that the closing bracket is indented like the line that
        // opened it.
        --depth;
        if (!closesEmpty) NewLine(out, depth);
        out += c;
        break;
      case ',':
        out += c;
        NewLine(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '"':
        inString = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  out += text.substr(last + 1);
  return out;
}

EmailWriter::EmailWriter(std::string recipient, std::string subject,
                         std::shared_ptr<const SMTPClient> client)
    : recipient(std::move(recipient)), subject(std::move(subject)), smtpClient(std::move(client)) {}

platform::Result<void> EmailWriter::Write(std::string_view record) const {
  platform::Result<std::string> body = IndentJSON(record);
  if (!body) return platform::Fail(body.error());
  return smtpClient->Send(recipient, subject, *body, false);
}

platform::Result<EmailWriter> NewEmailWriter(std::string recipient, std::string subject,
                                             std::shared_ptr<const SMTPClient> client) {
  if (recipient.empty()) return platform::Fail("empty recipient");
  if (client == nullptr) return platform::Fail("empty SMTP client");
  return EmailWriter(std::move(recipient), std::move(subject), std::move(client));
}

}  // namespace folionet::shared::logger
