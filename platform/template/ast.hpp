#pragma once

// The parsed form of a template: a tree of nodes whose names are resolved and whose escaping
// is decided, so that rendering only walks it. Internal to the engine.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/context.hpp"
#include "platform/template/engine.hpp"
#include "platform/template/value.hpp"

namespace folionet::platform::tmpl {

enum class Op : std::uint8_t {
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kIn,
  kNotIn,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kFloorDiv,
  kMod,
  kConcat,
  kAnd,
  kOr,
  kNot,
  kNeg,
};

enum class LoopField : std::uint8_t {
  kIndex,
  kIndex0,
  kRevindex,
  kRevindex0,
  kLength,
  kFirst,
  kLast
};

struct Expr {
  enum class Kind : std::uint8_t {
    kConst,   // constant
    kData,    // top-level name: the data's member `name`, cached per render in slot `slot`
    kLocal,   // a name bound by for or set: slots[slot]
    kLoop,    // loop.<field> of loop `slot`
    kField,   // args[0].name
    kIndex,   // args[0][args[1]]
    kCall,    // fn(args...)
    kUnary,   // op args[0]
    kBinary,  // args[0] op args[1]
  };
  Kind kind = Kind::kConst;
  Op op = Op::kEq;
  LoopField field = LoopField::kIndex;
  int line = 0;
  int slot = 0;
  Value constant;
  std::string name;
  const RegisteredFunction* fn = nullptr;
  std::vector<std::unique_ptr<Expr>> args;
};

struct Node;
using Block = std::vector<Node>;
struct Template;

// {% include "name" with a = expr, ... %}: the template it names, found after loading, and the
// names it binds over the caller's data.
struct Include {
  std::string name;
  int line = 0;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<Expr>> values;
  const Template* target = nullptr;  // null until linked, or when the include is refused
};

struct Branch {
  std::unique_ptr<Expr> cond;  // null for a for-loop's body
  Block body;
};

struct Node {
  enum class Kind : std::uint8_t { kText, kOutput, kEmbed, kIf, kFor, kSet, kInclude };
  Kind kind = Kind::kText;
  int line = 0;
  std::string raw;               // kText: the template's text
  std::string text;              // kText: what is output of it (HTML comments dropped)
  std::unique_ptr<Expr> expr;    // kOutput: the value; kFor: what is looped over; kSet: the value
  html::Escape escape;           // kOutput
  std::vector<Branch> branches;  // kIf: the conditions in order; kFor: the body
  Block otherwise;               // kIf: else; kFor: else (nothing to loop over)
  int slot = -1;                 // kFor: the item (or value); kSet: the name set
  int keySlot = -1;              // kFor over a map with two names: the key
  int loop = -1;                 // kFor: its loop number
  std::unique_ptr<Include> include;  // kInclude
};

struct Template {
  std::string name;
  std::string file;  // names it in load errors
  Block body;
  std::vector<Include*> includes;  // into body, in the order of the text
  bool embeds = false;             // calls embed(): a layout, never included
  int slots = 0;
  int loops = 0;
  int dataNames = 0;  // distinct top-level names read from the data
  // The largest output seen, so that renders reserve their buffer once.
  mutable std::atomic<std::size_t> sizeHint{0};
};

using FunctionTable = std::map<std::string, const RegisteredFunction*, std::less<>>;

// Parses `text` and decides its escaping. `file` names it in errors ("file:line: ...").
[[nodiscard]] Result<std::unique_ptr<Template>> Parse(std::string name, std::string_view text,
                                                      std::string_view file,
                                                      const FunctionTable& functions);

}  // namespace folionet::platform::tmpl
