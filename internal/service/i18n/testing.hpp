#pragma once

// For tests: the languages most of them run with.

#include <vector>

#include <gtest/gtest.h>

#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::service::i18n::testing {

// Starts afresh with "ru" (id 1, the default) and "en" (id 2) and the built-in tables.
inline void InitRuEn() {
  ResetForTesting();
  const std::vector<model::Language> rows = {{1, "ru", "Русский", true},
                                             {2, "en", "English", false}};
  ASSERT_TRUE(Init(rows));
}

// The same for a whole test, forgotten after it.
class RuEnLanguages : public ::testing::Test {
 protected:
  void SetUp() override { InitRuEn(); }
  void TearDown() override { ResetForTesting(); }
};

}  // namespace folionet::internal::service::i18n::testing
