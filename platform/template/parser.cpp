// Parsing: template text to a tree of nodes with names resolved (locals to slots, functions to
// their table entries), then the HTML context walk that decides each insertion's escaping.

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/template/ast.hpp"

namespace folionet::platform::tmpl {

namespace {

// Bounds the recursion of ParseExpr, ParseNot and ParseUnary through DepthGuard, so a long run of
// "(" or "-" ends in an error and not in an exhausted stack.
constexpr int kMaxDepth = 100;

// Thrown from any depth of the parser and caught in Parse, which puts the file in front of it. It
// must not leave this unit.
struct ParseError {
  int line;
  std::string message;
};

// Keywords have no type of their own: "if", "in" or "and" are kName tokens, and the parser
// compares their text where they matter.
enum class Tok : std::uint8_t { kName, kInt, kFloat, kString, kOp, kEnd };

// The text is a view of the template source, or of a literal for a closing mark, so a token must
// not outlive the source. Names needed later are copied into strings of the tree.
struct Token {
  Tok type = Tok::kEnd;
  std::string_view text;  // as written (for kEnd: "}}" or "%}")
  std::string str;        // kString: the decoded text
  std::int64_t i = 0;
  double d = 0;
  std::size_t pos = 0;
  bool trim = false;  // kEnd: "-}}" or "-%}"
};

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::unique_ptr<Expr> MakeExpr(Expr::Kind kind, int line) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->line = line;
  return e;
}

// A recursive descent parser for one template, used once. Run first builds the whole tree, giving
// names their slots on the way, and then walks it again for the HTML contexts. The two steps share
// no position: the second works only on the finished nodes. The source text and the function table
// must live as long as the parser.
class Parser {
 public:
  Parser(std::string_view src, const FunctionTable& functions) : src_(src), functions_(functions) {
    for (std::size_t i = 0; i < src_.size(); ++i) {
      if (src_[i] == '\n') newlines_.push_back(i);
    }
    // The outermost scope, for names set at template level. It is never popped, so scopes_.back()
    // is always valid.
    scopes_.emplace_back();
  }

  std::unique_ptr<Template> Run(std::string name, std::string_view file) {
    auto t = std::make_unique<Template>();
    t->name = std::move(name);
    t->file.assign(file);
    const EndTag end = ParseBlock(t->body);
    // A block ends with an empty word only at the end of the text. Any other word here closes a
    // statement that was never opened.
    if (!end.word.empty()) {
      throw ParseError{LineOf(end.pos), "{% " + end.word + " %} without its opening statement"};
    }
    // Slots, loops and data names are numbered from zero, so these counts are one above the
    // highest number used in the tree.
    t->slots = nextSlot_;
    t->loops = nextLoop_;
    t->dataNames = static_cast<int>(dataNames_.size());
    t->includes = std::move(includes_);
    t->embeds = embeds_ > 0;
    html::Context c;
    Analyse(t->body, c);
    // A template must end in element text. Analyse depends on this when it lets the context pass
    // an include unchanged.
    if (c.state != html::State::kText) {
      throw ParseError{LineOf(src_.size()), "the template ends " + html::Describe(c)};
    }
    return t;
  }

 private:
  // Tells the caller of ParseBlock which word stopped the block. The rest of that tag is still
  // unread.
  struct EndTag {
    std::string word;  // elif, else, endif, endfor; empty at the end of the text
    std::size_t pos;
  };

  int LineOf(std::size_t pos) const {
    return static_cast<int>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) -
                            newlines_.begin()) +
           1;
  }

  [[noreturn]] void Throw(std::size_t pos, std::string message) const {
    throw ParseError{LineOf(pos), std::move(message)};
  }

  // ---- template level ----

  std::size_t FindTag(std::size_t from) const {
    // A brace opens a tag only before "{", "%" or "#", so those of CSS or scripts stay text. In "a
    // {b {{ c" the brace at 2 is passed over and the tag is found at 5.
    for (std::size_t k = src_.find('{', from); k != std::string_view::npos;
         k = src_.find('{', k + 1)) {
      if (k + 1 < src_.size() && (src_[k + 1] == '{' || src_[k + 1] == '%' || src_[k + 1] == '#')) {
        return k;
      }
    }
    return std::string_view::npos;
  }

  // Adds text and statements to the block until the source ends or a closing word is met. The word
  // is consumed but its "%}" is not, since an elif still has a condition to read; the caller must
  // go on with ParseTagExpr or ExpectEnd.
  EndTag ParseBlock(Block& into) {
    for (;;) {
      const std::size_t tag = FindTag(pos_);
      std::size_t start = pos_;
      std::size_t stop = tag == std::string_view::npos ? src_.size() : tag;
      const bool trimBefore =
          tag != std::string_view::npos && tag + 2 < src_.size() && src_[tag + 2] == '-';
      // Set by the tag before this text. Trimming stops at the next tag, so it never reaches into
      // that tag or beyond.
      if (trimNext_) {
        while (start < stop && IsBlank(src_[start])) ++start;
      }
      if (trimBefore) {
        while (stop > start && IsBlank(src_[stop - 1])) --stop;
      }
      // Cleared even when there was no text, so a trim mark acts only on what directly follows its
      // tag.
      trimNext_ = false;
      if (stop > start) {
        Node n;
        n.kind = Node::Kind::kText;
        n.line = LineOf(start);
        n.raw.assign(src_.substr(start, stop - start));
        into.push_back(std::move(n));
      }
      if (tag == std::string_view::npos) {
        pos_ = src_.size();
        return {"", pos_};
      }
      const char kind = src_[tag + 1];
      // A minus straight after the opening is always the trim mark, so a negative number needs a
      // blank before it: {{ -1 }}.
      pos_ = tag + 2 + (trimBefore ? 1 : 0);
      if (kind == '#') {
        const std::size_t close = src_.find("#}", pos_);
        if (close == std::string_view::npos) Throw(tag, "{# without #}");
        // The test against pos_ keeps the minus of "{#-#}" from counting twice: there pos_ and
        // close are both 3, so it trims only the text before the comment.
        trimNext_ = close > pos_ && src_[close - 1] == '-';
        pos_ = close + 2;
        continue;
      }
      if (kind == '{') {
        ParseOutput(tag, into);
        continue;
      }
      const Token kw = Next();
      if (kw.type != Tok::kName) Throw(kw.pos, "expected a statement after {%");
      if (kw.text == "elif" || kw.text == "else" || kw.text == "endif" || kw.text == "endfor") {
        return {std::string(kw.text), tag};
      }
      if (kw.text == "if") {
        ParseIf(tag, into);
      } else if (kw.text == "for") {
        ParseFor(tag, into);
      } else if (kw.text == "set") {
        ParseSet(tag, into);
      } else if (kw.text == "include") {
        ParseInclude(tag, into);
      } else {
        Throw(kw.pos, "unknown statement \"" + std::string(kw.text) + "\"");
      }
    }
  }

  // Ends a tag. It takes the closing token itself, so no token is left in peek_ and pos_ stands
  // right behind the tag, where ParseBlock goes on with plain text.
  void ExpectEnd(std::string_view close) {
    const Token t = Next();
    if (t.type != Tok::kEnd || t.text != close) {
      Throw(t.pos, "expected " + std::string(close) + ", found " + Describe(t));
    }
    trimNext_ = t.trim;
  }

  void ParseOutput(std::size_t tag, Block& into) {
    auto e = ParseTagExpr(true);
    ExpectEnd("}}");
    Node n;
    n.line = LineOf(tag);
    // A call without a table entry can only be embed(), as ParseCall refuses other unknown names.
    // It becomes a node of its own, without an expression.
    if (e->kind == Expr::Kind::kCall && e->fn == nullptr) {
      if (!e->args.empty()) Throw(tag, "embed() takes no arguments");
      n.kind = Node::Kind::kEmbed;
    } else {
      n.kind = Node::Kind::kOutput;
      n.expr = std::move(e);
    }
    into.push_back(std::move(n));
  }

  void ParseIf(std::size_t tag, Block& into) {
    Node n;
    n.kind = Node::Kind::kIf;
    n.line = LineOf(tag);
    auto cond = ParseTagExpr(false);
    ExpectEnd("%}");
    // Each turn closes one branch and reads what follows it. "if a, elif b, else" gives two
    // branches with conditions, and the else body goes into otherwise.
    for (;;) {
      Branch b;
      b.cond = std::move(cond);
      const EndTag end = ParseBlock(b.body);
      n.branches.push_back(std::move(b));
      if (end.word == "elif") {
        cond = ParseTagExpr(false);
        ExpectEnd("%}");
        continue;
      }
      if (end.word == "else") {
        ExpectEnd("%}");
        const EndTag last = ParseBlock(n.otherwise);
        // This also covers the end of the text, where the word is empty. The error points at the
        // opening tag, because the place where endif belongs is not known.
        if (last.word != "endif") Throw(tag, "{% if %} without {% endif %}");
        ExpectEnd("%}");
        break;
      }
      if (end.word != "endif") Throw(tag, "{% if %} without {% endif %}");
      ExpectEnd("%}");
      break;
    }
    into.push_back(std::move(n));
  }

  void ParseFor(std::size_t tag, Block& into) {
    Node n;
    n.kind = Node::Kind::kFor;
    n.line = LineOf(tag);
    const std::string first = ExpectName("a name after for");
    std::string second;
    if (Peek().type == Tok::kOp && Peek().text == ",") {
      Next();
      second = ExpectName("a second name after ','");
    }
    const Token in = Next();
    if (in.type != Tok::kName || in.text != "in") Throw(in.pos, "expected \"in\" in {% for %}");
    // Read before the new scope is opened and the loop is pushed, so in "for x in x" the second x
    // is the outer one, and a loop field used here belongs to the enclosing loop.
    n.expr = ParseTagExpr(false);
    ExpectEnd("%}");
    n.loop = nextLoop_++;
    scopes_.emplace_back();
    // With one name it receives the element. With two, the first gets keySlot and the second takes
    // the place of the single name.
    if (second.empty()) {
      n.slot = Bind(first);
    } else {
      n.keySlot = Bind(first);
      n.slot = Bind(second);
    }
    loops_.push_back(n.loop);
    Branch body;
    const EndTag end = ParseBlock(body.body);
    loops_.pop_back();
    // Popped before the else body is parsed, so that body sees neither the loop's names nor its
    // fields.
    scopes_.pop_back();
    // The body is the only branch of a for; Analyse reads it as branches[0].
    n.branches.push_back(std::move(body));
    if (end.word == "else") {
      ExpectEnd("%}");
      const EndTag last = ParseBlock(n.otherwise);
      if (last.word != "endfor") Throw(tag, "{% for %} without {% endfor %}");
    } else if (end.word != "endfor") {
      Throw(tag, "{% for %} without {% endfor %}");
    }
    ExpectEnd("%}");
    into.push_back(std::move(n));
  }

  void ParseSet(std::size_t tag, Block& into) {
    Node n;
    n.kind = Node::Kind::kSet;
    n.line = LineOf(tag);
    const std::string name = ExpectName("a name after set");
    const Token eq = Next();
    if (eq.type != Tok::kOp || eq.text != "=") Throw(eq.pos, "expected '=' in {% set %}");
    n.expr = ParseTagExpr(false);
    ExpectEnd("%}");
    // The value is read before the name is bound: "set x = x + 1" reads the outer x.
    const auto& scope = scopes_.back();
    // Only the innermost scope is searched. A second set in the same scope reuses the slot, while
    // a set inside a for body makes a new one and leaves an outer variable of that name as it was.
    const auto it =
        std::find_if(scope.begin(), scope.end(), [&](const auto& b) { return b.first == name; });
    n.slot = it != scope.end() ? it->second : Bind(name);
    into.push_back(std::move(n));
  }

  // {% include "name" %} or {% include "name" with a = expr, b = expr %}. The name is a literal,
  // so that what it includes is known, and checked, when the templates load.
  void ParseInclude(std::size_t tag, Block& into) {
    auto inc = std::make_unique<Include>();
    inc->line = LineOf(tag);
    const Token name = Next();
    if (name.type != Tok::kString || name.str.empty()) {
      Throw(name.pos, "expected the name of a template in quotes after include");
    }
    inc->name = name.str;
    if (PeekWord("with")) {
      Next();
      for (;;) {
        const Token bound = Next();
        if (bound.type != Tok::kName) Throw(bound.pos, "expected a name to bind after with");
        // Words that an expression reads as something other than a variable, at least in some
        // places, so a binding of that name could not be relied on.
        static constexpr std::string_view kReserved[] = {
            "loop", "true", "false", "none", "True", "False", "None", "and", "or", "not", "in"};
        if (std::find(std::begin(kReserved), std::end(kReserved), bound.text) !=
            std::end(kReserved)) {
          Throw(bound.pos, "\"" + std::string(bound.text) + "\" cannot be bound");
        }
        if (std::find(inc->names.begin(), inc->names.end(), bound.text) != inc->names.end()) {
          Throw(bound.pos, "\"" + std::string(bound.text) + "\" is bound twice");
        }
        const Token eq = Next();
        if (eq.type != Tok::kOp || eq.text != "=") Throw(eq.pos, "expected '=' after a bound name");
        inc->names.emplace_back(bound.text);
        // Parsed with embed() forbidden. Names in the value are looked up in the including
        // template, not in the included one.
        inc->values.push_back(ParseTagExpr(false));
        // After a comma another name must follow, so "with a = 1, %}" fails on the closing mark.
        if (!PeekOp(",")) break;
        Next();
      }
    }
    ExpectEnd("%}");
    Node n;
    n.kind = Node::Kind::kInclude;
    n.line = inc->line;
    // The pointer is taken before the move below. It stays good because moving a unique_ptr, or
    // the node that holds it, does not move the Include itself.
    includes_.push_back(inc.get());
    n.include = std::move(inc);
    into.push_back(std::move(n));
  }

  // Gives the name a new slot in the innermost scope without looking for an earlier one; ParseSet
  // does that itself. In "for x, x in m" both get slots, and FindLocal finds the second.
  int Bind(const std::string& name) {
    if (name == "loop" || name == "true" || name == "false" || name == "none") {
      Throw(pos_, "\"" + name + "\" cannot be bound");
    }
    scopes_.back().emplace_back(name, nextSlot_);
    return nextSlot_++;
  }

  // Searches from the innermost scope outwards, and in each from the latest name back, so the
  // nearest binding wins. An if opens no scope, so a name set in one of its branches is still
  // found after it.
  std::optional<int> FindLocal(std::string_view name) const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      for (auto b = s->rbegin(); b != s->rend(); ++b) {
        if (b->first == name) return b->second;
      }
    }
    return std::nullopt;
  }

  std::string ExpectName(std::string_view what) {
    const Token t = Next();
    if (t.type != Tok::kName) Throw(t.pos, "expected " + std::string(what));
    return std::string(t.text);
  }

  // ---- lexing inside a tag ----

  static std::string Describe(const Token& t) {
    switch (t.type) {
      case Tok::kEnd:
        return "\"" + std::string(t.text) + "\"";
      case Tok::kString:
        return "a string";
      default:
        return "\"" + std::string(t.text) + "\"";
    }
  }

  // Looks one token ahead. The reference is to peek_ itself, so it is good only until the next
  // token is read.
  const Token& Peek() {
    if (!peeked_) {
      peek_ = Lex();
      peeked_ = true;
    }
    return peek_;
  }

  Token Next() {
    if (peeked_) {
      peeked_ = false;
      return std::move(peek_);
    }
    return Lex();
  }

  Token Lex() {
    while (pos_ < src_.size() && IsBlank(src_[pos_])) ++pos_;
    Token t;
    t.pos = pos_;
    if (pos_ >= src_.size()) Throw(pos_, "the tag is not closed");
    const std::string_view rest = src_.substr(pos_);
    // Closing marks are tried before operators. Otherwise "%}" would give the operator "%", and
    // the minus of "-%}" would be a subtraction.
    for (const std::string_view close : {"}}", "%}"}) {
      if (rest.starts_with(close) ||
          (rest.size() > 2 && rest[0] == '-' && rest.substr(1).starts_with(close))) {
        t.type = Tok::kEnd;
        t.trim = rest[0] == '-';
        t.text = close;
        pos_ += close.size() + (t.trim ? 1 : 0);
        return t;
      }
    }
    const char c = rest[0];
    if (IsNameStart(c)) {
      std::size_t n = 1;
      while (n < rest.size() && IsNameChar(rest[n])) ++n;
      t.type = Tok::kName;
      t.text = rest.substr(0, n);
      pos_ += n;
      return t;
    }
    if (IsDigit(c)) return LexNumber(t, rest);
    if (c == '"' || c == '\'') return LexString(t, rest);
    // Tried before the single characters, so that "<=" is not read as "<" followed by "=".
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "//"};
    for (const auto op : kTwo) {
      if (rest.starts_with(op)) {
        t.type = Tok::kOp;
        t.text = op;
        pos_ += 2;
        return t;
      }
    }
    if (std::string_view("<>+-*/%~()[].,=").find(c) != std::string_view::npos) {
      t.type = Tok::kOp;
      t.text = rest.substr(0, 1);
      pos_ += 1;
      return t;
    }
    Throw(pos_, std::string("unexpected character '") + c + "'");
  }

  Token LexNumber(Token& t, std::string_view rest) {
    std::size_t n = 0;
    while (n < rest.size() && IsDigit(rest[n])) ++n;
    bool real = false;
    // The dot belongs to the number only when a digit follows. "1.5" is a double, while "1.x"
    // gives the integer 1 and leaves the dot for the parser.
    if (n + 1 < rest.size() && rest[n] == '.' && IsDigit(rest[n + 1])) {
      real = true;
      ++n;
      while (n < rest.size() && IsDigit(rest[n])) ++n;
    }
    if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
      std::size_t m = n + 1;
      if (m < rest.size() && (rest[m] == '+' || rest[m] == '-')) ++m;
      // An exponent without digits is left alone: "2e+" yields the integer 2, and lexing goes on
      // at the "e".
      if (m < rest.size() && IsDigit(rest[m])) {
        real = true;
        n = m;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
      }
    }
    t.text = rest.substr(0, n);
    const char* b = rest.data();
    // The sign is a separate token, so only digits are converted here and the largest integer that
    // can be written is 9223372036854775807.
    const auto r = real ? std::from_chars(b, b + n, t.d) : std::from_chars(b, b + n, t.i);
    if (r.ec != std::errc()) Throw(pos_, "number out of range: " + std::string(t.text));
    t.type = real ? Tok::kFloat : Tok::kInt;
    pos_ += n;
    return t;
  }

  // Reads up to the matching quote, so "}}" or "%}" inside a string does not close the tag. The
  // other kind of quote needs no backslash.
  Token LexString(Token& t, std::string_view rest) {
    const char quote = rest[0];
    std::size_t n = 1;
    for (;; ++n) {
      if (n >= rest.size()) Throw(pos_, "the string is not closed");
      const char c = rest[n];
      if (c == quote) break;
      if (c != '\\') {
        t.str.push_back(c);
        continue;
      }
      // Steps onto the character after the backslash; the loop's own ++n then moves past it. An
      // escaped quote is thus never compared with the closing one.
      if (++n >= rest.size()) Throw(pos_, "the string is not closed");
      switch (rest[n]) {
        case 'n':
          t.str.push_back('\n');
          break;
        case 't':
          t.str.push_back('\t');
          break;
        case 'r':
          t.str.push_back('\r');
          break;
        case '\\':
        case '"':
        case '\'':
          t.str.push_back(rest[n]);
          break;
        default:
          Throw(pos_ + n, std::string("unknown escape \\") + rest[n]);
      }
    }
    t.type = Tok::kString;
    t.text = rest.substr(0, n + 1);
    pos_ += n + 1;
    return t;
  }

  // ---- expressions ----

  bool PeekOp(std::string_view op) {
    const Token& t = Peek();
    return t.type == Tok::kOp && t.text == op;
  }
  bool PeekWord(std::string_view w) {
    const Token& t = Peek();
    return t.type == Tok::kName && t.text == w;
  }

  // The left operand is args[0] and the right one args[1].
  std::unique_ptr<Expr> Binary(Op op, std::unique_ptr<Expr> l, std::unique_ptr<Expr> r, int line) {
    auto e = MakeExpr(Expr::Kind::kBinary, line);
    e->op = op;
    e->args.push_back(std::move(l));
    e->args.push_back(std::move(r));
    return e;
  }

  // Counts one level for as long as it lives. If the constructor throws, the destructor does not
  // run and the count stays one too high, which does not matter because the error ends the whole
  // parse.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p(p) {
      if (++p.depth_ > kMaxDepth) p.Throw(p.pos_, "the expression nests too deeply");
    }
    ~DepthGuard() { --p.depth_; }
    Parser& p;
  };

  // The expression of a tag. embed() may only be the whole of an output tag.
  std::unique_ptr<Expr> ParseTagExpr(bool output) {
    const int before = embeds_;
    const std::size_t at = Peek().pos;
    auto e = ParseExpr();
    const bool alone = e->kind == Expr::Kind::kCall && e->fn == nullptr;
    // The count shows whether embed() was used, and alone whether it is the top of the tree. {{
    // embed() }} raises it by one and passes; {{ embed() ~ "x" }} does too, but its top is a
    // binary node; embed(embed()) raises it by two.
    if (embeds_ != before && !(output && alone && embeds_ == before + 1)) {
      Throw(at, "embed() stands alone in {{ }}");
    }
    return e;
  }

  // Entry to the precedence levels. From loosest to tightest they are or, and, not, comparisons,
  // "~", sums, products, minus and postfix, each parsing its operands with the next tighter one.
  // The loops join to the left, so a - b - c is (a - b) - c.
  std::unique_ptr<Expr> ParseExpr() {
    DepthGuard guard(*this);
    auto l = ParseAnd();
    while (PeekWord("or")) {
      const int line = LineOf(Next().pos);
      l = Binary(Op::kOr, std::move(l), ParseAnd(), line);
    }
    return l;
  }

  std::unique_ptr<Expr> ParseAnd() {
    auto l = ParseNot();
    while (PeekWord("and")) {
      const int line = LineOf(Next().pos);
      l = Binary(Op::kAnd, std::move(l), ParseNot(), line);
    }
    return l;
  }

  // Sits above the comparisons, so "not a == b" negates the whole comparison. The guard is needed
  // because "not not not ..." recurses here without passing through ParseExpr.
  std::unique_ptr<Expr> ParseNot() {
    if (PeekWord("not")) {
      DepthGuard guard(*this);
      auto e = MakeExpr(Expr::Kind::kUnary, LineOf(Next().pos));
      e->op = Op::kNot;
      e->args.push_back(ParseNot());
      return e;
    }
    return ParseCompare();
  }

  std::unique_ptr<Expr> ParseCompare() {
    auto l = ParseConcat();
    for (;;) {
      const Token& t = Peek();
      std::optional<Op> op;
      if (t.type == Tok::kOp) {
        if (t.text == "==") op = Op::kEq;
        if (t.text == "!=") op = Op::kNe;
        if (t.text == "<") op = Op::kLt;
        if (t.text == "<=") op = Op::kLe;
        if (t.text == ">") op = Op::kGt;
        if (t.text == ">=") op = Op::kGe;
      } else if (t.type == Tok::kName && t.text == "in") {
        op = Op::kIn;
      } else if (t.type == Tok::kName && t.text == "not") {
        // From here on t must not be used: Next moves the token out of peek_, and the Peek after
        // it fills peek_ with the following one.
        const Token nt = Next();
        const Token& in = Peek();
        if (in.type != Tok::kName || in.text != "in")
          Throw(nt.pos, "expected \"in\" after \"not\"");
        op = Op::kNotIn;
        // The waiting "in" takes the position of "not", so the node's line is that of the
        // operator's first word when the two stand on different lines.
        peek_.pos = nt.pos;
      }
      if (!op) return l;
      const int line = LineOf(Next().pos);
      l = Binary(*op, std::move(l), ParseConcat(), line);
    }
  }

  // Binds looser than sums, so "n" ~ 1 + 2 joins "n" with 3.
  std::unique_ptr<Expr> ParseConcat() {
    auto l = ParseAdd();
    while (PeekOp("~")) {
      const int line = LineOf(Next().pos);
      l = Binary(Op::kConcat, std::move(l), ParseAdd(), line);
    }
    return l;
  }

  std::unique_ptr<Expr> ParseAdd() {
    auto l = ParseMul();
    for (;;) {
      Op op;
      if (PeekOp("+")) {
        op = Op::kAdd;
      } else if (PeekOp("-")) {
        op = Op::kSub;
      } else {
        return l;
      }
      const int line = LineOf(Next().pos);
      l = Binary(op, std::move(l), ParseMul(), line);
    }
  }

  std::unique_ptr<Expr> ParseMul() {
    auto l = ParseUnary();
    for (;;) {
      Op op;
      if (PeekOp("*")) {
        op = Op::kMul;
      } else if (PeekOp("/")) {
        op = Op::kDiv;
      } else if (PeekOp("//")) {
        op = Op::kFloorDiv;
      } else if (PeekOp("%")) {
        op = Op::kMod;
      } else {
        return l;
      }
      const int line = LineOf(Next().pos);
      l = Binary(op, std::move(l), ParseUnary(), line);
    }
  }

  std::unique_ptr<Expr> ParseUnary() {
    if (PeekOp("-")) {
      DepthGuard guard(*this);
      const int line = LineOf(Next().pos);
      auto operand = ParseUnary();
      // A minus before a number is folded into the constant, so "-5" costs nothing at render time
      // and "- -5" is 5 again. INT64_MIN is left to the unary node, since negating it here would
      // overflow.
      if (operand->kind == Expr::Kind::kConst && operand->constant.kind() == Value::Kind::kInt &&
          operand->constant.AsInt() != INT64_MIN) {
        operand->constant = Value(-operand->constant.AsInt());
        return operand;
      }
      if (operand->kind == Expr::Kind::kConst && operand->constant.kind() == Value::Kind::kDouble) {
        operand->constant = Value(-operand->constant.AsDouble());
        return operand;
      }
      auto e = MakeExpr(Expr::Kind::kUnary, line);
      e->op = Op::kNeg;
      e->args.push_back(std::move(operand));
      return e;
    }
    return ParsePostfix();
  }

  // Wraps what was parsed so far, so a chain nests from the left: in a.b[0] the index node holds
  // the field node, which holds a. Minus is applied outside this, so -a.b is the negative of a.b.
  std::unique_ptr<Expr> ParsePostfix() {
    auto e = ParsePrimary();
    for (;;) {
      if (PeekOp(".")) {
        const Token dot = Next();
        const Token name = Next();
        if (name.type != Tok::kName) Throw(name.pos, "expected a field name after '.'");
        auto f = MakeExpr(Expr::Kind::kField, LineOf(dot.pos));
        f->name.assign(name.text);
        f->args.push_back(std::move(e));
        e = std::move(f);
      } else if (PeekOp("[")) {
        const Token open = Next();
        auto index = ParseExpr();
        const Token close = Next();
        if (close.type != Tok::kOp || close.text != "]") Throw(close.pos, "expected ']'");
        if (index->kind == Expr::Kind::kConst && index->constant.IsText()) {
          // errors["Title"] is errors.Title: a key known now needs no evaluation.
          auto f = MakeExpr(Expr::Kind::kField, LineOf(open.pos));
          f->name.assign(index->constant.AsText());
          f->args.push_back(std::move(e));
          e = std::move(f);
        } else {
          auto x = MakeExpr(Expr::Kind::kIndex, LineOf(open.pos));
          x->args.push_back(std::move(e));
          x->args.push_back(std::move(index));
          e = std::move(x);
        }
      } else if (PeekOp("(")) {
        Throw(Peek().pos, "only functions given by name can be called");
      } else {
        return e;
      }
    }
  }

  // Reads constants, parenthesised expressions and names. Throw does not return, so the kOp case
  // cannot run on into the next one.
  std::unique_ptr<Expr> ParsePrimary() {
    const Token t = Next();
    const int line = LineOf(t.pos);
    switch (t.type) {
      case Tok::kInt: {
        auto e = MakeExpr(Expr::Kind::kConst, line);
        e->constant = Value(t.i);
        return e;
      }
      case Tok::kFloat: {
        auto e = MakeExpr(Expr::Kind::kConst, line);
        e->constant = Value(t.d);
        return e;
      }
      case Tok::kString: {
        auto e = MakeExpr(Expr::Kind::kConst, line);
        e->constant = Value(t.str);
        return e;
      }
      case Tok::kOp:
        if (t.text == "(") {
          auto e = ParseExpr();
          const Token close = Next();
          if (close.type != Tok::kOp || close.text != ")") Throw(close.pos, "expected ')'");
          return e;
        }
        Throw(t.pos, "unexpected " + Describe(t));
      case Tok::kEnd:
        Throw(t.pos, "expected a value, found " + Describe(t));
      case Tok::kName:
        break;
    }
    const std::string_view name = t.text;
    if (name == "true" || name == "True" || name == "false" || name == "False") {
      auto e = MakeExpr(Expr::Kind::kConst, line);
      e->constant = Value(name[0] == 't' || name[0] == 'T');
      return e;
    }
    // The constant is left at its default, which stands for none.
    if (name == "none" || name == "None") return MakeExpr(Expr::Kind::kConst, line);
    // Tested before the variables, so a name followed by "(" is a function even if a local has the
    // same name.
    if (PeekOp("(")) return ParseCall(t);
    // Outside a for, loop is an ordinary name and is read from the data. Bind refuses it, so
    // FindLocal cannot find it either.
    if (name == "loop" && !loops_.empty()) return ParseLoopField(t);
    if (const auto slot = FindLocal(name)) {
      auto e = MakeExpr(Expr::Kind::kLocal, line);
      e->slot = *slot;
      e->name.assign(name);
      return e;
    }
    auto e = MakeExpr(Expr::Kind::kData, line);
    e->name.assign(name);
    const auto known = std::find(dataNames_.begin(), dataNames_.end(), name);
    // Each distinct data name is numbered by its first use: a, b, a get 0, 1, 0. For a new name
    // the distance to the end is its future index, so it must be taken before the name is added.
    e->slot = static_cast<int>(known - dataNames_.begin());
    if (known == dataNames_.end()) dataNames_.emplace_back(name);
    return e;
  }

  std::unique_ptr<Expr> ParseCall(const Token& t) {
    auto e = MakeExpr(Expr::Kind::kCall, LineOf(t.pos));
    e->name.assign(t.text);
    if (t.text != "embed") {
      const auto f = functions_.find(t.text);
      // Unknown functions are refused while parsing, even in a branch that would never run.
      if (f == functions_.end()) Throw(t.pos, "unknown function \"" + std::string(t.text) + "\"");
      e->fn = f->second;
    }
    // The caller has already peeked at the "(", so this takes it without a check.
    Next();  // (
    if (PeekOp(")")) {
      Next();
    } else {
      for (;;) {
        // Each comma must be followed by another argument: "f(1,)" fails when ParseExpr meets the
        // ")".
        e->args.push_back(ParseExpr());
        const Token sep = Next();
        if (sep.type == Tok::kOp && sep.text == ")") break;
        if (sep.type != Tok::kOp || sep.text != ",") Throw(sep.pos, "expected ',' or ')'");
      }
    }
    if (t.text == "embed") ++embeds_;
    return e;
  }

  std::unique_ptr<Expr> ParseLoopField(const Token& t) {
    // The name loop has no value of its own inside a for; it must be followed by one of the fields
    // below.
    if (!PeekOp(".")) Throw(t.pos, "loop is read by its fields: loop.index, loop.length, ...");
    Next();
    const Token f = Next();
    static constexpr std::pair<std::string_view, LoopField> kFields[] = {
        {"index", LoopField::kIndex},       {"index0", LoopField::kIndex0},
        {"revindex", LoopField::kRevindex}, {"revindex0", LoopField::kRevindex0},
        {"length", LoopField::kLength},     {"first", LoopField::kFirst},
        {"last", LoopField::kLast}};
    for (const auto& [name, field] : kFields) {
      if (f.type == Tok::kName && f.text == name) {
        auto e = MakeExpr(Expr::Kind::kLoop, LineOf(t.pos));
        // This is the innermost loop. An outer loop's fields can be kept for the inner one with a
        // set before it.
        e->slot = loops_.back();
        e->field = field;
        return e;
      }
    }
    Throw(f.pos, "loop has no field " + Describe(f));
  }

  // ---- HTML contexts ----

  void Analyse(Block& block, html::Context& c) {
    for (Node& n : block) Analyse(n, c);
  }

  // Follows the page in output order: c is the HTML context before the node on entry and the one
  // after it on return. The body of a for may be walked several times, so whatever is stored in a
  // node must replace the result of the walk before.
  void Analyse(Node& n, html::Context& c) {
    switch (n.kind) {
      case Node::Kind::kText: {
        // Advance writes into text and reads from raw, which stays unchanged. Without the clear, a
        // second walk would add the same text again.
        n.text.clear();
        const auto r = html::Advance(c, n.raw, n.text);
        if (!r) {
          const auto nl = std::count(n.raw.begin(), n.raw.begin() + r.error().offset, '\n');
          throw ParseError{n.line + static_cast<int>(nl), r.error().message};
        }
        return;
      }
      case Node::Kind::kOutput: {
        const auto e = html::EscapeAt(c);
        if (!e) throw ParseError{n.line, "a value cannot be inserted " + e.error()};
        // Overwritten on every walk, so in a loop the escape that counts is the one from the last,
        // settled context.
        n.escape = *e;
        html::AfterInsertion(c);
        return;
      }
      case Node::Kind::kEmbed:
        if (c.state != html::State::kText) {
          throw ParseError{n.line, "embed() must stand in element text, not " + html::Describe(c)};
        }
        return;
      case Node::Kind::kSet:
        return;
      case Node::Kind::kInclude:
        // The included template is analysed on its own from element text, and every template
        // ends there: so it must begin there too.
        if (c.state != html::State::kText) {
          throw ParseError{n.line,
                           "an include must stand in element text, not " + html::Describe(c)};
        }
        return;
      case Node::Kind::kIf: {
        const html::Context start = c;
        std::optional<html::Context> joined;
        const auto add = [&](const html::Context& end) {
          if (!joined) {
            joined = end;
            return;
          }
          const auto j = html::Join(*joined, end);
          if (!j) {
            throw ParseError{n.line, "the branches of this if end in different places: " +
                                         html::Describe(*joined) + " and " + html::Describe(end)};
          }
          joined = *j;
        };
        for (Branch& b : n.branches) {
          // Every branch starts where the if starts, since only one of them is printed.
          html::Context bc = start;
          Analyse(b.body, bc);
          add(bc);
        }
        html::Context ec = start;
        // Done even without an else. The empty body then ends where the if began, which stands for
        // the case that no condition holds.
        Analyse(n.otherwise, ec);
        add(ec);
        c = *joined;
        return;
      }
      case Node::Kind::kFor: {
        const html::Context start = c;
        html::Context cur = start;
        // A later turn of the loop starts where the one before it ended, so the body must suit
        // both places. The start and the end are joined, and the body is walked again from the
        // result until it no longer changes. This must happen within the first three walks; the
        // fourth ends in the error.
        for (int pass = 0;; ++pass) {
          html::Context end = cur;
          Analyse(n.branches[0].body, end);
          const auto j = html::Join(cur, end);
          if (!j || pass == 3) {
            throw ParseError{n.line, "the body of this for ends " + html::Describe(end) +
                                         ", not where it starts (" + html::Describe(cur) + ")"};
          }
          // The last walk began at exactly this context, so the escapes now stored in the body
          // match it.
          if (*j == cur) break;
          cur = *j;
        }
        html::Context ec = start;
        // Begins at the start of the for, because it is printed when the loop had no turns.
        // Without an else the empty block still stands for that case, and its end must join with
        // the loop's.
        Analyse(n.otherwise, ec);
        const auto j = html::Join(cur, ec);
        if (!j) {
          throw ParseError{n.line, "the else of this for ends " + html::Describe(ec) +
                                       ", not where the loop does (" + html::Describe(cur) + ")"};
        }
        c = *j;
        return;
      }
    }
  }

  std::string_view src_;
  const FunctionTable& functions_;
  // Positions in ascending order, as the binary search in LineOf needs.
  std::vector<std::size_t> newlines_;
  std::size_t pos_ = 0;
  bool trimNext_ = false;
  Token peek_;
  bool peeked_ = false;
  int depth_ = 0;
  int embeds_ = 0;
  // Innermost scope last. Each entry pairs a name with its slot, in the order of binding.
  std::vector<std::vector<std::pair<std::string, int>>> scopes_;
  // The numbers of the for statements whose bodies are being parsed, innermost last.
  std::vector<int> loops_;
  std::vector<std::string> dataNames_;
  // Not owning: the nodes of the tree own the includes, so these pointers are good only as long as
  // the tree.
  std::vector<Include*> includes_;
  // Only ever grows. Two loops that follow each other get different slots, even for the same name.
  int nextSlot_ = 0;
  int nextLoop_ = 0;
};

}  // namespace

// Returns the finished tree, or an error text of the form file:line: message. The parser stops at
// the first error, and a tree begun before it is freed as the exception unwinds. Only ParseError
// is turned into a result; other exceptions, such as a failed allocation, pass through to the
// caller.
Result<std::unique_ptr<Template>> Parse(std::string name, std::string_view text,
                                        std::string_view file, const FunctionTable& functions) {
  try {
    Parser p(text, functions);
    return p.Run(std::move(name), file);
  } catch (const ParseError& e) {
    return Fail(std::string(file) + ":" + std::to_string(e.line) + ": " + e.message);
  }
}

}  // namespace folionet::platform::tmpl
