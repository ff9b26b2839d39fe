#pragma once

// Text as it goes into the XML documents of the site (the feeds and the sitemap).

#include <string>
#include <string_view>

namespace folionet::internal::service::handler {

// Appends `text` as XML character data or a quoted attribute value: "&", "<", ">", '"' and "'"
// as entity references (so "]]>" cannot end anything), and the characters XML 1.0 cannot hold
// at all (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF) left out,
// so the document stays well-formed whatever the database holds.
void AppendXml(std::string& out, std::string_view text);

}  // namespace folionet::internal::service::handler
