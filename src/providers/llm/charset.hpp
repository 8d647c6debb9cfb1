// Turns a response body into UTF-8 text using the charset its content type names.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::providers::llm {

// Decodes `body` with the "charset" parameter of `content_type` (UTF-8 when there is none
// or it names no known encoding); undecodable bytes become U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace quillmere::providers::llm
