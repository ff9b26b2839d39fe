#pragma once

// For tests: the languages most of them run with.

#include <vector>

#include <gtest/gtest.h>

#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::service::i18n::testing {

// "ru" (id 1, the default) and "en" (id 2) with the built-in tables; forgotten after the test.
class RuEnLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    const std::vector<model::Language> rows = {{1, "ru", "Русский", true},
                                               {2, "en", "English", false}};
    ASSERT_TRUE(Init(rows));
  }
  void TearDown() override { ResetForTesting(); }
};

}  // namespace folionet::internal::service::i18n::testing
