/*
 * Checks Value and Map through their public interface, then the conversion to and from JSON.
 * Sharing is tested by comparing addresses, since equal contents would not reveal a copy. The map
 * tests go past the size at which lookups switch to the index, and check that deriving a page from
 * a base leaves the base alone.
 */
#include "platform/template/value.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/template/json.hpp"

namespace folionet::platform::tmpl {
namespace {

TEST(Value, CopiesShareTheirParts) {
  // 100 characters exceed the small buffer of common std::string implementations; what counts here
  // is the address held by the Value, not that of the temporary string.
  const Value text(std::string(100, 'x'));
  const Value copy = text;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(text.AsText().data(), copy.AsText().data());
  const Value list(List{1, 2});
  const Value listCopy = list;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(&list.AsList(), &listCopy.AsList());
  const Value safe = text.MarkedSafe();
  EXPECT_EQ(safe.kind(), Value::Kind::kSafe);
  EXPECT_EQ(safe.AsText().data(), text.AsText().data());
  EXPECT_EQ(text.kind(), Value::Kind::kString);
}

TEST(Value, JoinedTakesEmptyPartsWithoutData) {
  // Passing such a view to memcpy would be undefined even for zero bytes, so Joined has to skip
  // it.
  const std::string_view none;  // no data pointer, as Value().AsText() gives
  EXPECT_EQ(Value::Joined({"a", none, "b", Value().AsText()}).AsText(), "ab");
  EXPECT_EQ(Value::Joined({none}).AsText(), "");
}

TEST(Value, KindsAndTruth) {
  struct Case {
    Value v;
    Value::Kind kind;
    bool truthy;
  };
  // The pairs to note are 0 against "0" and an empty list against a list holding 0: text and
  // containers are judged by emptiness, not by content.
  const Case cases[] = {
      {Value(), Value::Kind::kNull, false},
      {Value(false), Value::Kind::kBool, false},
      {Value(true), Value::Kind::kBool, true},
      {Value(0), Value::Kind::kInt, false},
      {Value(-3), Value::Kind::kInt, true},
      {Value(std::uint8_t{7}), Value::Kind::kInt, true},
      {Value(0.0), Value::Kind::kDouble, false},
      {Value(0.5), Value::Kind::kDouble, true},
      {Value(""), Value::Kind::kString, false},
      {Value("0"), Value::Kind::kString, true},
      {Value::Safe("<b>"), Value::Kind::kSafe, true},
      {Value(List{}), Value::Kind::kList, false},
      {Value(List{0}), Value::Kind::kList, true},
      {Value(Map{}), Value::Kind::kMap, false},
      {Value(Map{{"a", 1}}), Value::Kind::kMap, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Value::KindName(c.kind));
    EXPECT_EQ(c.v.kind(), c.kind);
    EXPECT_EQ(c.v.Truthy(), c.truthy);
  }
  // Equality crosses kinds within numbers and within texts, but not between the two groups, nor
  // between null and false.
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value("a"), Value::Safe("a"));
  EXPECT_FALSE(Value(1) == Value("1"));
  EXPECT_FALSE(Value() == Value(false));
}

TEST(Map, KeepsOrderFindsKeysAndReplacesInPlace) {
  Map m;
  // Keys go in from k39 down to k0, so insertion order differs from sorted order and key k5, for
  // instance, holds 34.
  for (int i = 0; i < 40; ++i) m.Set("k" + std::to_string(39 - i), i);  // past kIndexFrom
  // The map is indexed by now, so this replacement goes through the binary search and must neither
  // add an entry nor move k39 from the front.
  m.Set("k39", "first");
  ASSERT_EQ(m.size(), 40U);
  EXPECT_EQ(m.begin()->first, "k39");
  EXPECT_EQ(*m.begin()->second.AsText().data(), 'f');
  for (int i = 0; i < 40; ++i) {
    const Value* v = m.Find("k" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    if (i != 39) {
      EXPECT_EQ(v->AsInt(), 39 - i);
    }
  }
  // In byte order "k40" falls between "k4" and "k5", so the search lands on k5 and must reject it;
  // the empty key lands on k0 in the same way.
  EXPECT_EQ(m.Find("k40"), nullptr);
  EXPECT_EQ(m.Find(""), nullptr);
}

TEST(Map, FromStandardMapsAndWith) {
  const Value ordered(Map::From(std::map<std::string, int>{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(ordered.AsMap().begin()->first, "a");
  const Value unordered(Map::From(std::unordered_map<std::string, std::string>{{"x", "y"}}));
  EXPECT_EQ(unordered.Find("x")->AsText(), "y");

  // The second With replaces a key that exists and the first adds one, hence three entries in page
  // and two still in base.
  const Value base = Map{{"lang", "ru"}, {"title", "T"}};
  const Value page = base.With("recent", List{1}).With("title", "U");
  EXPECT_EQ(base.Find("title")->AsText(), "T");
  EXPECT_EQ(base.Find("recent"), nullptr);
  EXPECT_EQ(page.Find("title")->AsText(), "U");
  EXPECT_EQ(page.AsMap().size(), 3U);
  // Equal addresses show that With copied the entry but shared its characters.
  EXPECT_EQ(&page.Find("lang")->AsText()[0], &base.Find("lang")->AsText()[0]);
}

TEST(Json, ConvertsBothWays) {
  // The key z comes first to show that FromJson keeps the order of the document, and big is 2^64 -
  // 1, which does not fit a signed 64-bit integer and so arrives as a double.
  const auto j = nlohmann::ordered_json::parse(
      R"({"z":1,"a":[true,null,2.5,"s"],"big":18446744073709551615,"m":{"k":-1}})");
  const Value v = FromJson(j);
  EXPECT_EQ(v.AsMap().begin()->first, "z");
  EXPECT_EQ(v.Find("a")->AsList()[2], Value(2.5));
  EXPECT_EQ(v.Find("big")->kind(), Value::Kind::kDouble);
  EXPECT_EQ(v.Find("m")->Find("k")->AsInt(), -1);
  // ToJson's result lists its keys sorted, so z moves to the end, and big is printed as the
  // rounded double.
  EXPECT_EQ(ToJson(v).dump(),
            R"({"a":[true,null,2.5,"s"],"big":1.8446744073709552e+19,"m":{"k":-1},"z":1})");
  EXPECT_EQ(ToJson(Value::Safe("<b>")), "<b>");
}

}  // namespace
}  // namespace folionet::platform::tmpl
