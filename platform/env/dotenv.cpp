#include "platform/env/dotenv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

namespace folionet::platform::env {
namespace {

// Newline is left out on purpose of the parsing: skipping blanks must not run past the end of a
// statement.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Names that "$" can refer to are narrower than statement names.
bool IsExpandNameChar(char c) {
  // Lower case ends a name, so "$path" stays as it is, while "$Path" refers to "P" and is followed
  // by the literal "ath".
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CRLF pair; a CR on its own is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// What the values of one file may add up to. "$A$A" doubles a value, so a few lines of a
// small file could otherwise ask for gigabytes.
constexpr std::size_t kMaxValueBytes = 1024 * 1024;

class Parser {
 public:
  explicit Parser(std::string text) : text_(std::move(text)) {}

  Result<std::vector<std::pair<std::string, std::string>>> Run() {
    std::vector<std::pair<std::string, std::string>> out;
    while (true) {
      SkipBlanks();
      if (AtEnd()) break;
      if (Peek() == '\n') {
        Advance();
        continue;
      }
      if (Peek() == '#') {
        SkipRestOfLine();
        continue;
      }
      // Saved before parsing because a quoted value can span lines and move line_ past the start
      // of the statement.
      const int line = line_;
      auto statement = Statement();
      if (!statement) return Fail(fmt::format("line {}: {}", line, statement.error().Text()));
      // Expansion cannot fail by itself; it sets this flag, and the statement is rejected here
      // before its value is stored.
      if (tooLarge_) return Fail(fmt::format("line {}: the values grow past 1 MiB", line));
      valueBytes_ += statement->second.size();
      // A repeated name replaces the value that later references see, while out keeps both pairs
      // in file order. In "A=$A:x" the reference still yields the earlier A, because the new value
      // is stored after its statement is parsed.
      known_[statement->first] = statement->second;
      out.push_back(std::move(*statement));
    }
    return out;
  }

 private:
  Result<std::pair<std::string, std::string>> Statement() {
    // "export" counts as a keyword only when a blank and something other than the separator
    // follow, so "export=1" and "export = 1" still name a variable "export".
    if (text_.compare(pos_, 6, "export") == 0 && pos_ + 6 < text_.size() &&
        IsBlank(text_[pos_ + 6])) {
      std::size_t next = pos_ + 6;
      while (next < text_.size() && IsBlank(text_[next])) ++next;
      if (next < text_.size() && text_[next] != '=' && text_[next] != ':') pos_ = next;
    }

    const std::size_t nameStart = pos_;
    while (!AtEnd() && IsNameChar(Peek())) Advance();
    std::string name = text_.substr(nameStart, pos_ - nameStart);
    SkipBlanks();
    // Blanks may stand before the separator but not inside a name: "A B=1" fails on the character
    // 'B'.
    if (AtEnd() || (Peek() != '=' && Peek() != ':')) {
      if (AtEnd() || Peek() == '\n') {
        return Fail(name.empty() ? std::string("missing variable name")
                                 : fmt::format("missing \"=\" after {:?}", name));
      }
      return Fail(fmt::format("unexpected character {:?} in variable name", Peek()));
    }
    if (name.empty()) return Fail(std::string("missing variable name"));
    Advance();  // separator

    // Remembered before the blanks are skipped, because an unquoted value must see whether a blank
    // came before a "#".
    const std::size_t valueStart = pos_;
    SkipBlanks();
    Result<std::string> value = std::string();
    if (!AtEnd() && Peek() == '\'') {
      value = SingleQuoted();
      // Whatever follows the closing quote on that line is ignored, whether or not it starts with
      // "#".
      if (value) SkipRestOfLine();
    } else if (!AtEnd() && Peek() == '"') {
      value = DoubleQuoted();
      if (value) SkipRestOfLine();
    } else {
      value = Unquoted(valueStart);
    }
    if (!value) return Fail(value.error());
    return std::pair{std::move(name), std::move(*value)};
  }

  // Takes the text literally, newlines included, with no "$" expansion. A quote after a backslash
  // does not close the value, and the backslash stays in it.
  Result<std::string> SingleQuoted() {
    const int line = line_;
    Advance();  // opening quote
    const std::size_t start = pos_;
    while (!AtEnd()) {
      if (Peek() == '\'' && text_[pos_ - 1] != '\\') {
        std::string value = text_.substr(start, pos_ - start);
        Advance();
        return value;
      }
      Advance();
    }
    return Fail(fmt::format("single quote opened on line {} is never closed", line));
  }

  // The value runs to the next quote without a backslash before it, whatever that backslash
  // escapes itself: "x\\" is not closed by its last quote. Escapes are read inside it.
  Result<std::string> DoubleQuoted() {
    const int line = line_;
    const std::size_t start = pos_ + 1;
    std::size_t end = start;
    while (end < text_.size() && (text_[end] != '"' || text_[end - 1] == '\\')) ++end;
    if (end >= text_.size()) {
      return Fail(fmt::format("double quote opened on line {} is never closed", line));
    }
    const std::string_view inner(text_.data() + start, end - start);
    std::string value;
    std::size_t i = 0;
    while (i < inner.size()) {
      const char c = inner[i];
      if (c == '\\' && i + 1 < inner.size()) {
        const char e = inner[i + 1];
        value.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
        i += 2;
      } else if (c == '$') {
        ExpandAt(inner, i, value);
      } else {
        value.push_back(c);
        ++i;
      }
    }
    while (pos_ <= end) Advance();  // past the closing quote, counting the lines it spans
    return value;
  }

  // `from` is just past the separator: a "#" right after it is part of the value.
  Result<std::string> Unquoted(std::size_t from) {
    std::size_t end = text_.find('\n', from);
    if (end == std::string::npos) end = text_.size();
    std::string_view raw(text_.data() + from, end - from);
    // Stops at the newline rather than after it, so that Run consumes it and counts the line.
    pos_ = end;

    // Searches from the end and stops before index 0. "A=x # note" gives "x", whereas "A=x#y"
    // keeps its "#" because no blank precedes it.
    for (std::size_t i = raw.size(); i-- > 1;) {
      if (raw[i] == '#' && IsBlank(raw[i - 1])) {
        raw = raw.substr(0, i);
        break;
      }
    }
    while (!raw.empty() && IsBlank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);

    std::string value;
    std::size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '$') {
        value.push_back('$');
        i += 2;
      } else if (raw[i] == '$') {
        ExpandAt(raw, i, value);
      } else {
        value.push_back(raw[i++]);
      }
    }
    return value;
  }

  // At `s[i]` == '$': appends the expansion of $NAME or ${NAME}, or the lone "$" when no such
  // reference follows, and moves `i` past what it consumed.
  void ExpandAt(std::string_view s, std::size_t& i, std::string& out) {
    std::size_t j = i + 1;
    const bool braced = j < s.size() && s[j] == '{';
    if (braced) ++j;
    const std::size_t nameStart = j;
    while (j < s.size() && IsExpandNameChar(s[j])) ++j;
    const std::size_t nameEnd = j;
    // For an empty name or a missing brace only the "$" is consumed, and the caller copies the
    // rest as ordinary text.
    if (nameEnd == nameStart || (braced && (j >= s.size() || s[j] != '}'))) {
      out.push_back('$');
      ++i;
      return;
    }
    if (braced) ++j;  // closing brace
    const auto it = known_.find(std::string(s.substr(nameStart, nameEnd - nameStart)));
    i = j;
    // An unknown name expands to nothing; the process environment is not consulted.
    if (it == known_.end()) return;
    // Counts earlier values, the current one so far and the piece about to be added, before any of
    // it is copied.
    if (valueBytes_ + out.size() + it->second.size() > kMaxValueBytes) {
      tooLarge_ = true;
      return;
    }
    out.append(it->second);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Needs a preceding AtEnd check, as does Advance.
  char Peek() const { return text_[pos_]; }
  void Advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) Advance();
  }
  void SkipRestOfLine() {
    while (!AtEnd() && Peek() != '\n') Advance();
  }

  std::string text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  // Values of the statements so far, for "$" references.
  std::unordered_map<std::string, std::string> known_;
  std::size_t valueBytes_ = 0;  // of the statements so far
  bool tooLarge_ = false;
};

// The whole file, or nullopt when it cannot be opened or read to the end.
std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a directory lands here too (EISDIR)
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> ParseDotEnv(std::string_view text) {
  return Parser(NormaliseLineEnds(text)).Run();
}

// A file that cannot be read or parsed leaves the environment unchanged, and the caller is not
// told.
void LoadDotEnv(const std::string& path) {
  const auto content = ReadFile(path);
  if (!content) return;
  const auto statements = ParseDotEnv(*content);
  if (!statements) return;
  // The last argument makes setenv overwrite, so the file wins over variables already set, and the
  // last of several equal names wins within the file.
  for (const auto& [name, value] : *statements) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace folionet::platform::env
