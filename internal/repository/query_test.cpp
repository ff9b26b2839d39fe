/*
 * Compares the builders' output as exact text, commas and spaces included, and checks that they
 * fail when there is nothing to list.
 */
#include "internal/repository/query.hpp"

#include <gtest/gtest.h>

namespace folionet::internal::repository {
namespace {

TEST(Query, InsertRowsHasOneGroupPerRow) {
  EXPECT_EQ(InsertRows("article_tag", {"article_id", "tag_id"}, 1).value(),
            "INSERT INTO article_tag (article_id,tag_id) VALUES (?,?)");
  EXPECT_EQ(InsertRows("article_tag", {"article_id", "tag_id"}, 3).value(),
            "INSERT INTO article_tag (article_id,tag_id) VALUES (?,?),(?,?),(?,?)");
  // Three columns and two rows keep the counts apart: swapped, they would give three groups of
  // two.
  EXPECT_EQ(InsertRows("t", {"a", "b", "c"}, 2).value(),
            "INSERT INTO t (a,b,c) VALUES (?,?,?),(?,?,?)");
}

TEST(Query, InListHasOnePlaceholderPerValue) {
  EXPECT_EQ(InList("tag_id", 1).value(), "tag_id IN (?)");
  EXPECT_EQ(InList("tag_id", 3).value(), "tag_id IN (?,?,?)");
}

TEST(Query, NothingToListFormsNoStatement) {
  EXPECT_FALSE(InsertRows("article_tag", {"article_id", "tag_id"}, 0).has_value());
  // Here the column check refuses; in the call above it is the row check.
  EXPECT_FALSE(InsertRows("article_tag", {}, 1).has_value());
  EXPECT_FALSE(InList("tag_id", 0).has_value());
}

}  // namespace
}  // namespace folionet::internal::repository
