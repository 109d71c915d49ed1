#pragma once
// Response bodies as text: the charset parameter of a Content-Type header, looked up in the
// Encoding Standard's label table, chooses the decoder.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::web {

// The encoding name a label stands for ("gb2312" -> "GBK", "latin1" -> "windows-1252"), or none
// for a label the table does not know. Case and surrounding white space are ignored.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted, or none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Decodes a body by the charset of its Content-Type (UTF-8 when there is none or it is unknown);
// a byte order mark wins. Invalid bytes become U+FFFD. Never fails.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace tallow::web
