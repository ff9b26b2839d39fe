/*
 * Renders parsed templates into text and keeps the set of them linked. Load and Add parse
 * templates and then call Link, which points each include at its target and refuses those that are
 * missing, call embed, make a cycle or nest too deep. Render picks the page or its layout and runs
 * a Renderer, which walks the nodes: Exec writes text and follows branches, Eval turns expressions
 * into pointers to values, and Write escapes them for their place. Embeds and includes run a
 * further Renderer on the same output. An error cuts the output back to its length before Render.
 */
#include "platform/template/engine.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/template/ast.hpp"
#include "platform/template/escape.hpp"

namespace folionet::platform::tmpl {

namespace {

// Stands for a missing name, map member or list index. Eval returns its address for these, because
// a null pointer from Eval means that the render has failed.
const Value kNull;

struct LoopState {
  std::int64_t index0 = 0;
  std::int64_t length = 0;
};

// The names an include binds, over what its caller sees: the data and the caller's own
// bindings when it was itself included.
struct Bindings {
  const Include& include;
  const Value* values;  // in the order of include.names
  // This and `values` point into frames of RenderInclude calls still running, so a Bindings must
  // not outlive the nested render it was made for.
  const Bindings* outer;
};

// How deep includes may nest below one template; deeper is a load error. It bounds the stack
// a render takes.
constexpr int kMaxIncludeDepth = 16;

// Text of a scalar, or false for lists and maps.
bool ScalarText(const Value& v, std::array<char, 32>& buf, std::string_view& text) {
  // `text` may point into `buf` or into `v`, so both must stay unchanged while it is used.
  // to_chars without a precision gives the shortest digits that read back as the same number: 0.5
  // is "0.5" and 3.0 is "3". 32 characters hold any int64 or double in that form.
  switch (v.kind()) {
    case Value::Kind::kNull:
      text = {};
      return true;
    case Value::Kind::kBool:
      text = v.AsBool() ? "true" : "false";
      return true;
    case Value::Kind::kInt: {
      const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v.AsInt());
      text = std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
      return true;
    }
    case Value::Kind::kDouble: {
      const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v.AsDouble());
      text = std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
      return true;
    }
    case Value::Kind::kString:
    case Value::Kind::kSafe:
      text = v.AsText();
      return true;
    case Value::Kind::kList:
    case Value::Kind::kMap:
      return false;
  }
  return false;
}

// A value as a JavaScript expression: strings quoted and escaped, lists and maps as JSON.
void AppendJsValue(std::string& out, const Value& v) {
  // A list of 1 and 2 comes out as [ 1 , 2 ], since each number carries its own blanks. Elements
  // go through this function again, so nesting in the data costs stack.
  switch (v.kind()) {
    case Value::Kind::kString:
    case Value::Kind::kSafe:
      out.push_back('"');
      AppendJsString(out, v.AsText());
      out.push_back('"');
      return;
    case Value::Kind::kList: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::kMap: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        AppendJsString(out, k);
        out.append("\":");
        AppendJsValue(out, e);
      }
      out.push_back('}');
      return;
    }
    case Value::Kind::kDouble:
      // JSON has no NaN or infinity, and to_chars would write "nan" or "inf", which a script reads
      // as names.
      if (!std::isfinite(v.AsDouble())) {
        out.append("null");
        return;
      }
      [[fallthrough]];
    default: {
      // Blanks around keep "x-{{ n }}" with n = -1 from reading as "x--1".
      std::array<char, 32> buf;
      std::string_view text;
      ScalarText(v, buf, text);
      out.push_back(' ');
      if (v.IsNull()) {
        out.append("null");
      } else {
        out.append(text);
      }
      out.push_back(' ');
    }
  }
}

// Renders one template once. Slots, loop counters and cached names belong to this one object, so
// an embedded or included template does not see the caller's set or loop names, only the data and,
// for an include, the names bound to it. Exec, Eval and their helpers report failure as false or
// nullptr with error_ already filled.
class Renderer {
 public:
  Renderer(const Template& t, const Value& data, const Template* content, std::string& out,
           bool& impure, const Bindings* bindings = nullptr)
      : t_(t), data_(data), content_(content), out_(out), impure_(impure), bindings_(bindings) {}

  Result<void> Run() {
    // Slots, loop counters and looked-up data live on the stack for ordinary templates.
    std::array<Value, 16> slotBuf;
    std::array<LoopState, 8> loopBuf;
    std::array<const Value*, 32> dataBuf;
    std::vector<Value> slotHeap;
    std::vector<LoopState> loopHeap;
    std::vector<const Value*> dataHeap;
    // The pointers chosen here lead into Run's own frame, so Exec and Eval may be used only from
    // within Run. A template with 32 data names stays in dataBuf; one with 33 goes to the heap.
    if (t_.dataNames > static_cast<int>(dataBuf.size())) {
      dataHeap.assign(static_cast<std::size_t>(t_.dataNames), nullptr);
      data_cache_ = dataHeap.data();
    } else {
      // Just the entries in use are cleared. Null means "not looked up yet", so an entry left
      // unset would be taken for a cached pointer.
      std::fill_n(dataBuf.begin(), t_.dataNames, nullptr);
      data_cache_ = dataBuf.data();
    }
    if (t_.slots > static_cast<int>(slotBuf.size())) {
      slotHeap.resize(static_cast<std::size_t>(t_.slots));
      slots_ = slotHeap.data();
    } else {
      slots_ = slotBuf.data();
    }
    if (t_.loops > static_cast<int>(loopBuf.size())) {
      loopHeap.resize(static_cast<std::size_t>(t_.loops));
      loops_ = loopHeap.data();
    } else {
      loops_ = loopBuf.data();
    }
    // error_ is dereferenced unchecked: each path that makes Exec return false must have set it
    // first.
    if (!Exec(t_.body)) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  // Records the render's error; callers then return nullptr or false up to Run.
  std::nullptr_t Failure(int line, std::string text) {
    // The name is that of the template being rendered, so an error in an included "menu" reads
    // "menu:12: ..." with the line in that template.
    error_ = Error(t_.name + ":" + std::to_string(line) + ": " + text);
    return nullptr;
  }

  bool Exec(const Block& block) {
    for (const Node& n : block) {
      switch (n.kind) {
        case Node::Kind::kText:
          out_.append(n.text);
          break;
        case Node::Kind::kOutput: {
          Value tmp;
          // `v` may point into `tmp`, which therefore has to live until Write is done.
          const Value* v = Eval(*n.expr, tmp);
          if (v == nullptr || !Write(*v, n)) return false;
          break;
        }
        case Node::Kind::kEmbed:
          if (content_ != nullptr) {
            // The page gets no content of its own, so an embed() inside it writes nothing. Its
            // error already names the template and line and is passed on as it is.
            if (auto r = Renderer(*content_, data_, nullptr, out_, impure_).Run(); !r) {
              error_ = std::move(r.error());
              return false;
            }
          }
          break;
        case Node::Kind::kSet: {
          Value tmp;
          const Value* v = Eval(*n.expr, tmp);
          if (v == nullptr) return false;
          // The copy comes first because `v` may point inside the very slot that is overwritten,
          // as when x is set to x.next.
          Value keep = *v;
          slots_[n.slot] = std::move(keep);
          break;
        }
        case Node::Kind::kIf: {
          // Conditions are evaluated in order up to the first truthy one; functions in later
          // conditions are not called. With none truthy the else block runs, and an empty one
          // writes nothing.
          const Block* chosen = &n.otherwise;
          for (const Branch& b : n.branches) {
            Value tmp;
            const Value* v = Eval(*b.cond, tmp);
            if (v == nullptr) return false;
            if (v->Truthy()) {
              chosen = &b.body;
              break;
            }
          }
          if (!Exec(*chosen)) return false;
          break;
        }
        case Node::Kind::kFor:
          if (!Loop(n)) return false;
          break;
        case Node::Kind::kInclude:
          if (!RenderInclude(n)) return false;
          break;
      }
    }
    return true;
  }

  bool RenderInclude(const Node& n) {
    const Include& inc = *n.include;
    // Link leaves the target null when it refuses an include, and a failed Load keeps its
    // templates, so such an include can still be reached here. It fails the render only when it is
    // executed.
    if (inc.target == nullptr) {
      Failure(n.line, "include \"" + inc.name + "\" is not loaded");
      return false;
    }
    constexpr std::size_t kInline = 8;
    std::array<Value, kInline> inlineValues;
    std::vector<Value> heapValues;
    Value* values = inlineValues.data();
    // Up to 8 bound values stay on the stack; a ninth moves them all to the heap.
    if (inc.values.size() > kInline) {
      heapValues.resize(inc.values.size());
      values = heapValues.data();
    }
    // This renderer evaluates all the values before the new bindings exist, so binding a to a
    // passes on the caller's a. They are copied because `tmp` ends with each pass.
    for (std::size_t i = 0; i < inc.values.size(); ++i) {
      Value tmp;
      const Value* v = Eval(*inc.values[i], tmp);
      if (v == nullptr) return false;
      values[i] = *v;
    }
    const Bindings bindings{inc, values, bindings_};
    if (auto r = Renderer(*inc.target, data_, nullptr, out_, impure_, &bindings).Run(); !r) {
      error_ = std::move(r.error());
      return false;
    }
    return true;
  }

  // A top-level name: bound by an include around this render, else the data's.
  const Value* Lookup(std::string_view name) const {
    // The innermost include is searched first, so its names hide equal ones further out and in the
    // data. Names bound two levels up are still found through `outer`.
    for (const Bindings* b = bindings_; b != nullptr; b = b->outer) {
      const auto& names = b->include.names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return &b->values[i];
      }
    }
    const Value* v = data_.Find(name);
    return v != nullptr ? v : &kNull;
  }

  // Runs the body once per element. With two names a list gives position and item, and a map gives
  // key and value; with one name a list gives the item and a map the key. Null counts as empty and
  // runs the else block, while other kinds are an error.
  bool Loop(const Node& n) {
    Value tmp;
    const Value* v = Eval(*n.expr, tmp);
    if (v == nullptr) return false;
    // Held here: the body may rebind whatever the value came from.
    const Value items = *v;
    LoopState& loop = loops_[n.loop];
    const Block& body = n.branches[0].body;
    switch (items.kind()) {
      case Value::Kind::kNull:
        return Exec(n.otherwise);
      case Value::Kind::kList: {
        const List& list = items.AsList();
        if (list.empty()) return Exec(n.otherwise);
        // Set before the body runs, since loop.last and loop.revindex are worked out from it.
        loop.length = static_cast<std::int64_t>(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
          loop.index0 = static_cast<std::int64_t>(i);
          slots_[n.slot] = list[i];
          if (n.keySlot >= 0) slots_[n.keySlot] = Value(static_cast<std::int64_t>(i));
          if (!Exec(body)) return false;
        }
        return true;
      }
      case Value::Kind::kMap: {
        const Map& map = items.AsMap();
        if (map.empty()) return Exec(n.otherwise);
        loop.length = static_cast<std::int64_t>(map.size());
        // A loop inside another reuses its LoopState on each outer pass, so the count left by the
        // previous run must be reset.
        loop.index0 = 0;
        for (const auto& [key, value] : map) {
          if (n.keySlot >= 0) {
            slots_[n.keySlot] = Value(key);
            slots_[n.slot] = value;
          } else {
            slots_[n.slot] = Value(key);
          }
          if (!Exec(body)) return false;
          ++loop.index0;
        }
        return true;
      }
      default:
        Failure(n.line, "cannot loop over " + std::string(Value::KindName(items.kind())));
        return false;
    }
  }

  // Escapes a value for the place decided at parse time. A kSafe value is appended as it stands,
  // before the sink is looked at; a string in plain HTML takes the short way; the rest is turned
  // into text and goes through the sink's escaper.
  bool Write(const Value& v, const Node& n) {
    const html::Escape& e = n.escape;
    if (v.kind() == Value::Kind::kSafe) {
      out_.append(v.AsText());
      return true;
    }
    if (e.sink == html::Sink::kHtml && v.kind() == Value::Kind::kString) {
      AppendHtml(out_, v.AsText());
      return true;
    }
    // Inside an attribute a URL, script or style value needs two passes: first its own escaping,
    // into the scratch string, then HTML escaping into the output. For kAttr the HTML pass is the
    // only one, so it writes directly.
    std::string& target = e.inAttr && e.sink != html::Sink::kAttr ? Scratch() : out_;
    if (e.sink == html::Sink::kJsValue) {
      AppendJsValue(target, v);
    } else {
      std::array<char, 32> buf;
      std::string_view text;
      // Lists and maps have no text form, so they can be inserted only where a JavaScript value is
      // expected. Null becomes empty text.
      if (!ScalarText(v, buf, text)) {
        Failure(n.line, "cannot insert " + std::string(Value::KindName(v.kind())) + " here");
        return false;
      }
      switch (e.sink) {
        case html::Sink::kHtml:
          AppendHtml(target, text);
          break;
        case html::Sink::kAttr:
          AppendHtml(target, text);
          break;
        case html::Sink::kUrl:
          AppendUrl(target, text, e.url, e.urlSeparator);
          break;
        case html::Sink::kJsString:
          AppendJsString(target, text);
          break;
        case html::Sink::kCss:
          AppendCss(target, text);
          break;
        // Handled before the switch; listed so that each sink has its case.
        case html::Sink::kJsValue:
          break;
      }
    }
    if (&target != &out_) AppendHtml(out_, target);
    return true;
  }

  // One string per thread keeps its capacity between outputs. Each call clears it, so a result
  // must be used up before the next call on the same thread.
  static std::string& Scratch() {
    thread_local std::string scratch;
    scratch.clear();
    return scratch;
  }

  // Evaluates `e` to a pointer that stays valid while `tmp` and the data live: into the data
  // or the slots when the value is there, else to `tmp`.
  const Value* Eval(const Expr& e, Value& tmp) {
    switch (e.kind) {
      case Expr::Kind::kConst:
        return &e.constant;
      case Expr::Kind::kData: {
        // The data and the bindings stay the same during a render, so a name is looked up once and
        // the pointer kept. A missing name is cached too, as the address of kNull.
        const Value*& cached = data_cache_[e.slot];
        if (cached == nullptr) cached = Lookup(e.name);
        return cached;
      }
      case Expr::Kind::kLocal:
        // This is the live slot, not a copy: a later set or loop pass changes what the pointer
        // shows, which is why Loop and kSet copy before they write.
        return &slots_[e.slot];
      case Expr::Kind::kLoop: {
        const LoopState& l = loops_[e.slot];
        // With length 3 and index0 1, index is 2, revindex is 3 - 1 = 2, revindex0 is 1, and first
        // and last are false; at index0 2, last holds because 2 + 1 == 3.
        switch (e.field) {
          case LoopField::kIndex:
            tmp = Value(l.index0 + 1);
            break;
          case LoopField::kIndex0:
            tmp = Value(l.index0);
            break;
          case LoopField::kRevindex:
            tmp = Value(l.length - l.index0);
            break;
          case LoopField::kRevindex0:
            tmp = Value(l.length - l.index0 - 1);
            break;
          case LoopField::kLength:
            tmp = Value(l.length);
            break;
          case LoopField::kFirst:
            tmp = Value(l.index0 == 0);
            break;
          case LoopField::kLast:
            tmp = Value(l.index0 + 1 == l.length);
            break;
        }
        return &tmp;
      }
      case Expr::Kind::kField: {
        // The base may be a computed value held in `tmp`; the member's pointer then leads inside
        // `tmp`, which the caller keeps alive.
        const Value* base = Eval(*e.args[0], tmp);
        if (base == nullptr) return nullptr;
        const Value& b = *base;
        if (b.kind() == Value::Kind::kMap) {
          const Value* v = b.Find(e.name);
          return v != nullptr ? v : &kNull;
        }
        // Null passes through, so a.b.c is null when b is missing. Reading a member of a number or
        // a list is an error instead.
        if (b.IsNull()) return &kNull;
        return Failure(e.line,
                       "cannot read ." + e.name + " of " + std::string(Value::KindName(b.kind())));
      }
      case Expr::Kind::kIndex:
        return Index(e, tmp);
      case Expr::Kind::kCall:
        return Call(e, tmp);
      case Expr::Kind::kUnary:
        return Unary(e, tmp);
      case Expr::Kind::kBinary:
        return Binary(e, tmp);
    }
    return &kNull;
  }

  const Value* Index(const Expr& e, Value& tmp) {
    // The key has a temporary of its own because `tmp` must be left to the base: the returned
    // pointer may lead into it.
    Value keyTmp;
    const Value* key = Eval(*e.args[1], keyTmp);
    if (key == nullptr) return nullptr;
    const Value* base = Eval(*e.args[0], tmp);
    if (base == nullptr) return nullptr;
    const Value& b = *base;
    const Value& k = *key;
    if (b.IsNull()) return &kNull;
    if (b.kind() == Value::Kind::kMap && k.IsText()) {
      const Value* v = b.Find(k.AsText());
      return v != nullptr ? v : &kNull;
    }
    if (b.kind() == Value::Kind::kList && k.kind() == Value::Kind::kInt) {
      const List& list = b.AsList();
      std::int64_t i = k.AsInt();
      const auto size = static_cast<std::int64_t>(list.size());
      // Negative positions count from the end: in a list of 3, -1 becomes 2, while -4 becomes -1
      // and gives null. The addition cannot overflow, as `i` is negative and the size is not.
      if (i < 0) i += size;
      if (i < 0 || i >= size) return &kNull;
      return &list[static_cast<std::size_t>(i)];
    }
    return Failure(e.line, "cannot index " + std::string(Value::KindName(b.kind())) + " with " +
                               std::string(Value::KindName(k.kind())));
  }

  // Room for the values of a call's arguments that are computed, not found.
  class ArgRoom {
   public:
    // The union gives raw storage, so a call with two arguments constructs two inline Values
    // instead of six. Above kInline the heap vectors are used for both the values and the
    // pointers.
    explicit ArgRoom(std::size_t n) : n_(n) {
      if (n > kInline) {
        heap_.resize(n);
        heapValues_.resize(n);
      }
      for (std::size_t i = 0; i < std::min(n, kInline); ++i) new (&values_[i]) Value();
    }
    ~ArgRoom() {
      // The union destroys nothing by itself; this must cover exactly the elements the constructor
      // built.
      for (std::size_t i = 0; i < std::min(n_, kInline); ++i) values_[i].~Value();
    }
    // A copy's pointers would still lead to the values of the original.
    ArgRoom(const ArgRoom&) = delete;
    ArgRoom& operator=(const ArgRoom&) = delete;
    Value& value(std::size_t i) { return n_ > kInline ? heapValues_[i] : values_[i]; }
    const Value** pointers() { return n_ > kInline ? heap_.data() : pointers_; }

   private:
    static constexpr std::size_t kInline = 6;
    std::size_t n_;
    union {
      Value values_[kInline];
    };
    const Value* pointers_[kInline];
    std::vector<const Value*> heap_;
    std::vector<Value> heapValues_;
  };

  const Value* Call(const Expr& e, Value& tmp) {
    const std::size_t n = e.args.size();
    // Holds the computed arguments until the function has returned; `tmp` is written only after
    // that, so it is free for the result.
    ArgRoom room(n);
    const Value** args = room.pointers();
    for (std::size_t i = 0; i < n; ++i) {
      args[i] = Eval(*e.args[i], room.value(i));
      if (args[i] == nullptr) return nullptr;
    }
    // The flag is shared with nested renderers and is not cleared during a render, so one impure
    // call anywhere marks the whole output. A call in a branch not taken leaves it alone.
    if (e.fn->purity == Purity::kImpure) impure_ = true;
    auto r = e.fn->fn(Args(args, n));
    if (!r) {
      error_ = Wrap(t_.name + ":" + std::to_string(e.line) + ": " + e.name, std::move(r.error()));
      return nullptr;
    }
    tmp = std::move(*r);
    return &tmp;
  }

  const Value* Unary(const Expr& e, Value& tmp) {
    const Value* v = Eval(*e.args[0], tmp);
    if (v == nullptr) return nullptr;
    const Value& x = *v;
    if (e.op == Op::kNot) {
      // `x` may be `tmp` itself: the new value is built in full before it is assigned. The
      // negations below rely on the same order.
      tmp = Value(!x.Truthy());
      return &tmp;
    }
    // Negating INT64_MIN would overflow, so that one integer falls through to the error.
    if (x.kind() == Value::Kind::kInt && x.AsInt() != INT64_MIN) {
      tmp = Value(-x.AsInt());
      return &tmp;
    }
    if (x.kind() == Value::Kind::kDouble) {
      tmp = Value(-x.AsDouble());
      return &tmp;
    }
    return Failure(e.line, "cannot negate " + std::string(Value::KindName(x.kind())));
  }

  // Membership by kind: an equal element of a list, a key of a map, a part of a text ("ell" is in
  // "hello"). A needle that is not text is simply not found in a map or text, and null contains
  // nothing.
  static bool Contains(const Value& haystack, const Value& needle) {
    switch (haystack.kind()) {
      case Value::Kind::kList:
        return std::find(haystack.AsList().begin(), haystack.AsList().end(), needle) !=
               haystack.AsList().end();
      case Value::Kind::kMap:
        return needle.IsText() && haystack.Find(needle.AsText()) != nullptr;
      case Value::Kind::kString:
      case Value::Kind::kSafe:
        return needle.IsText() && haystack.AsText().find(needle.AsText()) != std::string_view::npos;
      default:
        return false;
    }
  }

  const Value* Binary(const Expr& e, Value& tmp) {
    if (e.op == Op::kAnd || e.op == Op::kOr) {
      // Like Jinja: the operand that decides is the result ("name or 'anonymous'").
      const Value* l = Eval(*e.args[0], tmp);
      // For `or` a truthy left side decides, for `and` a falsy one: both make the two sides of
      // this == equal. Otherwise the right side is the result, and it may reuse `tmp` because the
      // left value is no longer needed.
      if (l == nullptr || l->Truthy() == (e.op == Op::kOr)) return l;
      return Eval(*e.args[1], tmp);
    }
    // Two temporaries, as both operands must be alive together; `tmp` takes just the result.
    Value lt;
    Value rt;
    const Value* lv = Eval(*e.args[0], lt);
    if (lv == nullptr) return nullptr;
    const Value* rv = Eval(*e.args[1], rt);
    if (rv == nullptr) return nullptr;
    const Value& a = *lv;
    const Value& b = *rv;
    // Called only when an error text is put together, so a successful operation builds no strings
    // here.
    const auto kinds = [&] {
      return std::string(Value::KindName(a.kind())) + " and " +
             std::string(Value::KindName(b.kind()));
    };
    switch (e.op) {
      case Op::kEq:
        tmp = Value(a == b);
        return &tmp;
      case Op::kNe:
        tmp = Value(!(a == b));
        return &tmp;
      case Op::kIn:
      case Op::kNotIn:
        // A null container is accepted, so a test against a missing name gives false for `in` and
        // true for `not in`.
        if (b.kind() != Value::Kind::kList && b.kind() != Value::Kind::kMap && !b.IsText() &&
            !b.IsNull()) {
          return Failure(e.line,
                         "cannot look for a value in " + std::string(Value::KindName(b.kind())));
        }
        // For 3 not in [1, 2], Contains is false and so is the test for kIn; they are equal, and
        // the result is true.
        tmp = Value(Contains(b, a) == (e.op == Op::kIn));
        return &tmp;
      case Op::kLt:
      case Op::kLe:
      case Op::kGt:
      case Op::kGe: {
        int order;
        if (a.IsNumber() && b.IsNumber()) {
          // Integers are compared as integers, since a double cannot tell 9007199254740993 from
          // 9007199254740992. A mixed pair goes through AsDouble.
          if (a.kind() == Value::Kind::kInt && b.kind() == Value::Kind::kInt) {
            order = a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
          } else {
            const double x = a.AsDouble();
            const double y = b.AsDouble();
            // NaN has no place in -1, 0, 1, so all four orderings with it are false.
            if (std::isnan(x) || std::isnan(y)) {
              tmp = Value(false);
              return &tmp;
            }
            order = x < y ? -1 : x > y ? 1 : 0;
          }
        } else if (a.IsText() && b.IsText()) {
          // Texts compare byte by byte: "10" comes before "9", and "Z" before "a".
          const int c = a.AsText().compare(b.AsText());
          order = c < 0 ? -1 : c > 0 ? 1 : 0;
        } else {
          return Failure(e.line, "cannot compare " + kinds());
        }
        const bool r = e.op == Op::kLt   ? order < 0
                       : e.op == Op::kLe ? order <= 0
                       : e.op == Op::kGt ? order > 0
                                         : order >= 0;
        tmp = Value(r);
        return &tmp;
      }
      case Op::kConcat: {
        // Each side has its own buffer, because both may be numbers: joining 1 and 2 gives "12".
        // Null joins as empty text.
        std::array<char, 32> b1;
        std::array<char, 32> b2;
        std::string_view x;
        std::string_view y;
        if (!ScalarText(a, b1, x) || !ScalarText(b, b2, y)) {
          return Failure(e.line, "cannot join " + kinds() + " as text");
        }
        std::string s;
        s.reserve(x.size() + y.size());
        s.append(x).append(y);
        tmp = Value(std::move(s));
        return &tmp;
      }
      default:
        return Arithmetic(e, a, b, tmp, kinds);
    }
  }

  template <class Kinds>
  const Value* Arithmetic(const Expr& e, const Value& a, const Value& b, Value& tmp,
                          const Kinds& kinds) {
    // Two texts are joined; a text and a number are not converted but end in the error below.
    if (e.op == Op::kAdd && a.IsText() && b.IsText()) {
      std::string s;
      s.reserve(a.AsText().size() + b.AsText().size());
      s.append(a.AsText()).append(b.AsText());
      tmp = Value(std::move(s));
      return &tmp;
    }
    if (!a.IsNumber() || !b.IsNumber())
      return Failure(e.line, "cannot do arithmetic on " + kinds());
    // Division leaves the integer path, so 7 / 2 is 3.5. The other operations on two integers stay
    // integers and report overflow instead of wrapping.
    const bool ints = a.kind() == Value::Kind::kInt && b.kind() == Value::Kind::kInt;
    if (ints && e.op != Op::kDiv) {
      const std::int64_t x = a.AsInt();
      const std::int64_t y = b.AsInt();
      std::int64_t r = 0;
      bool overflow = false;
      switch (e.op) {
        case Op::kAdd:
          overflow = __builtin_add_overflow(x, y, &r);
          break;
        case Op::kSub:
          overflow = __builtin_sub_overflow(x, y, &r);
          break;
        case Op::kMul:
          overflow = __builtin_mul_overflow(x, y, &r);
          break;
        case Op::kFloorDiv:
        case Op::kMod: {
          if (y == 0) return Failure(e.line, "division by zero");
          // The quotient here is 2^63, which does not fit, and the CPU may trap even for the
          // remainder. So the division is skipped: floor division reports overflow, and the
          // remainder is the 0 already in `r`.
          if (x == INT64_MIN && y == -1) {
            overflow = e.op == Op::kFloorDiv;
            break;
          }
          std::int64_t q = x / y;
          std::int64_t m = x % y;
          // C++ truncates toward zero: -7 / 2 gives q = -3 and m = -1. The signs of m and y
          // differ, so q becomes -4 and m becomes 1, and -4 * 2 + 1 is -7 again.
          if (m != 0 && ((m < 0) != (y < 0))) {  // floor, as Python and Jinja do
            --q;
            m += y;
          }
          r = e.op == Op::kFloorDiv ? q : m;
          break;
        }
        default:
          break;
      }
      if (overflow) return Failure(e.line, "integer overflow");
      tmp = Value(r);
      return &tmp;
    }
    const double x = a.AsDouble();
    const double y = b.AsDouble();
    double r = 0;
    switch (e.op) {
      case Op::kAdd:
        r = x + y;
        break;
      case Op::kSub:
        r = x - y;
        break;
      case Op::kMul:
        r = x * y;
        break;
      case Op::kDiv:
        // Checked for doubles as well, so a zero divisor is an error and not an infinity.
        if (y == 0) return Failure(e.line, "division by zero");
        r = x / y;
        break;
      case Op::kFloorDiv:
        if (y == 0) return Failure(e.line, "division by zero");
        r = std::floor(x / y);
        break;
      case Op::kMod:
        if (y == 0) return Failure(e.line, "division by zero");
        // The result takes the sign of the divisor, as for integers: for -7.5 and 2 the floor of
        // -3.75 is -4, and -7.5 + 8 is 0.5.
        r = x - y * std::floor(x / y);
        break;
      default:
        break;
    }
    tmp = Value(r);
    return &tmp;
  }

  const Template& t_;
  const Value& data_;
  // The page that embed() renders; null when there is no layout, and within pages and includes.
  const Template* content_;
  std::string& out_;
  bool& impure_;
  const Bindings* bindings_;
  Value* slots_ = nullptr;
  LoopState* loops_ = nullptr;
  const Value** data_cache_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace

Engine::Engine() = default;
// Defined here because templates_ owns Template objects, and ast.hpp, included above, completes
// that type.
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

void Engine::AddFunction(std::string name, Function fn, Purity purity) {
  // functionNames_ and the parsed expressions point at the stored entry, so a function is replaced
  // in place: templates parsed earlier call the new one, with its new purity. For the same reason
  // functions_ must not move its elements as it grows.
  if (const auto it = functionNames_.find(name); it != functionNames_.end()) {
    *const_cast<RegisteredFunction*>(it->second) = {std::move(fn), purity};
    return;
  }
  functions_.push_back({std::move(fn), purity});
  functionNames_.emplace(std::move(name), &functions_.back());
}

Result<void> Engine::Add(std::string name, std::string_view text) {
  auto t = Parse(name, text, name, functionNames_);
  if (!t) return std::unexpected(std::move(t.error()));
  // A template that makes an include fail to link is refused, and the engine stays as it
  // was. Includes a failed Load left unlinked stay so and are no fault of this one.
  const std::vector<Refusal> before = Link();
  std::unique_ptr<Template> old;  // kept until the end: `before` points into it
  auto [it, added] = templates_.try_emplace(name);
  if (!added) old = std::move(it->second);
  it->second = std::move(*t);
  for (const Refusal& r : Link()) {
    // Refusals are matched by the address of their include, not by text. Those of the new template
    // are thus always new, even if the one it replaces had the same trouble.
    const auto same = [&](const Refusal& b) { return b.include == r.include; };
    if (std::any_of(before.begin(), before.end(), same)) continue;
    // Undoes the change. Link has already pointed includes at the rejected template, so it runs
    // again after this, and from `r` only the text is used, as its include may be gone.
    if (old) {
      it->second = std::move(old);
    } else {
      templates_.erase(it);
    }
    (void)Link();
    return Fail(r.text);
  }
  return {};
}

// Works out all links afresh, so an include refused earlier is linked once its target is there.
// Missing targets and layouts are refused first, then cycles and depth, in one list whose first
// entry Load reports.
std::vector<Engine::Refusal> Engine::Link() {
  std::vector<Refusal> refusals;
  const auto refuse = [&](const Template& t, Include& inc, const std::string& why) {
    inc.target = nullptr;
    refusals.push_back(
        {&inc, t.file + ":" + std::to_string(inc.line) + ": include \"" + inc.name + "\" " + why});
  };
  for (const auto& [name, t] : templates_) {
    for (Include* inc : t->includes) {
      const auto it = templates_.find(inc->name);
      inc->target = it != templates_.end() ? it->second.get() : nullptr;
      if (inc->target == nullptr) {
        refuse(*t, *inc, "names no template");
      } else if (inc->target->embeds) {
        refuse(*t, *inc, "calls embed(), which only a layout may");
      }
    }
  }
  // Depth first over the includes, on a stack of its own: an include back into the path
  // makes a cycle, one that would nest deeper than the bound is refused too, so that what
  // stays linked is acyclic and shallow.
  struct Visit {
    // An entry that is not done is on the current path, which is how a cycle is recognised.
    bool done = false;
    int height = 0;  // levels of includes below, once done
  };
  struct Frame {
    const Template* t;
    std::size_t next = 0;
    int height = 0;
  };
  std::map<const Template*, Visit> visits;
  std::vector<Frame> path;
  const auto below = [&](Frame& f, Include& inc, int height) {
    // A target with 15 levels below it is accepted and makes 16 here; one with 16 is refused. A
    // refused include adds nothing to the height, as it is no longer followed.
    if (height + 1 > kMaxIncludeDepth) {
      refuse(*f.t, inc, "nests includes deeper than " + std::to_string(kMaxIncludeDepth));
    } else {
      f.height = std::max(f.height, height + 1);
    }
  };
  for (const auto& [name, root] : templates_) {
    if (visits.contains(root.get())) continue;
    visits[root.get()];
    path.push_back({root.get()});
    while (!path.empty()) {
      Frame& f = path.back();
      if (f.next == f.t->includes.size()) {
        // Copied because pop_back destroys the frame that `f` refers to.
        const Frame done = f;
        visits[done.t] = {true, done.height};
        path.pop_back();
        if (!path.empty()) {
          // `next` moved on when the child was pushed, so the include that led to it is at next -
          // 1.
          below(path.back(), *path.back().t->includes[path.back().next - 1], done.height);
        }
        continue;
      }
      Include& inc = *f.t->includes[f.next++];
      if (inc.target == nullptr) continue;
      const auto seen = visits.find(inc.target);
      if (seen == visits.end()) {
        visits[inc.target];
        // The push may move the frames, so `f` must not be used after it.
        path.push_back({inc.target});
      } else if (seen->second.done) {
        below(f, inc, seen->second.height);
      } else {
        std::string cycle;
        // The path from the target's frame to the end is the cycle: with a including b and b
        // including a, the text is "a -> b -> a".
        auto p = std::find_if(path.begin(), path.end(),
                              [&](const Frame& x) { return x.t == inc.target; });
        for (; p != path.end(); ++p) cycle += p->t->name + " -> ";
        refuse(*f.t, inc, "makes a cycle: " + cycle + inc.target->name);
      }
    }
  }
  return refusals;
}

Result<void> Engine::Load(const std::filesystem::path& dir, std::string_view ending) {
  // Includes are linked once every file is read, so that a template may include one whose
  // file comes after its own; and after a failure too, since the templates loaded before it
  // stay and may have replaced ones that others include.
  const auto read = Read(dir, ending);
  const std::vector<Refusal> refusals = Link();
  // A read error is reported ahead of any refusal, which may be just its consequence.
  if (!read) return read;
  if (!refusals.empty()) return Fail(refusals.front().text);
  return {};
}

Result<void> Engine::Read(const std::filesystem::path& dir, std::string_view ending) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return Fail("read templates " + dir.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail("read templates " + dir.string() + ": " + ec.message());
    const std::string file = it->path().filename().string();
    // The longer size leaves out a file named by the ending alone, whose template name would have
    // no last part.
    if (it->is_regular_file(ec) && file.size() > ending.size() && file.ends_with(ending)) {
      files.push_back(it->path());
    }
  }
  // A failed increment turns the iterator into the end, so the loop stops without seeing `ec`; it
  // has to be checked here.
  if (ec) return Fail("read templates " + dir.string() + ": " + ec.message());
  // Directory order is unspecified; sorting makes the first error the same on each run.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that failed to open is caught here. An empty one sets failbit on `text`, not on `in`,
    // and loads as an empty template.
    if (!in.good() && !in.eof()) return Fail("read template " + path.string());
    std::string name = path.lexically_relative(dir).generic_string();
    // With the ending ".html", user/list.html below `dir` becomes "user/list".
    name.resize(name.size() - ending.size());
    auto t = Parse(name, text.str(), path.string(), functionNames_);
    if (!t) return std::unexpected(std::move(t.error()));
    // This destroys an earlier template of that name, and includes may still point at it until
    // Load calls Link.
    templates_.insert_or_assign(std::move(name), std::move(*t));
  }
  return {};
}

bool Engine::Has(std::string_view name) const { return templates_.find(name) != templates_.end(); }

std::vector<std::string> Engine::Names() const {
  std::vector<std::string> names;
  names.reserve(templates_.size());
  for (const auto& [name, t] : templates_) names.push_back(name);
  return names;
}

Result<void> Engine::Render(std::string_view name, const Value& data, std::string& out,
                            std::string_view layout, RenderFacts* facts) const {
  const auto page = templates_.find(name);
  if (page == templates_.end()) return Fail("template \"" + std::string(name) + "\" not found");
  // With a layout the layout is what runs and the page becomes its content; without one the page
  // runs itself and its embed() writes nothing.
  const Template* outer = page->second.get();
  const Template* content = nullptr;
  if (!layout.empty()) {
    const auto l = templates_.find(layout);
    if (l == templates_.end()) return Fail("layout \"" + std::string(layout) + "\" not found");
    outer = l->second.get();
    content = page->second.get();
  }
  const std::size_t mark = out.size();
  std::atomic<std::size_t>& hint = page->second->sizeHint;
  // `out` may already hold text, which is kept: the output is appended after `mark`, and an error
  // cuts back to it.
  out.reserve(mark + hint.load(std::memory_order_relaxed));
  bool impure = false;
  if (auto r = Renderer(*outer, data, content, out, impure).Run(); !r) {
    out.resize(mark);
    return r;
  }
  if (facts != nullptr) facts->impure = impure;
  const std::size_t made = out.size() - mark;
  // The hint is kept on the page and includes the layout's share. It only sizes the reservation,
  // so renders racing on it can cost a regrowth but not change the output.
  if (made > hint.load(std::memory_order_relaxed)) hint.store(made, std::memory_order_relaxed);
  return {};
}

}  // namespace folionet::platform::tmpl
