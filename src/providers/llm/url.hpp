// A URL check that follows the WHATWG URL Standard for absolute URLs (no base): the
// scheme, and for special schemes the authority (host, IPv4, IPv6, port). It only
// validates; paths, queries and fragments are accepted as they come.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::providers::llm {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // serialised host, empty for URLs without an authority
};

// The parsed URL, or an Invalid error with a short message saying why the text is not a URL.
Result<ParsedUrl> parse_url(std::string_view input);

}  // namespace quillmere::providers::llm
