#pragma once

// The display texts built into the program, one flat JSON object of key to text per language.

#include <string_view>

namespace folionet::internal::service::i18n {

// 71 keys: the site's texts (the refusal of a request from another site's page among them),
// the month names in the genitive and the admin panel's texts.
[[nodiscard]] std::string_view RussianTable();

// The site's texts and the month names: the Russian keys without the "admin_" ones.
[[nodiscard]] std::string_view EnglishTable();

}  // namespace folionet::internal::service::i18n
