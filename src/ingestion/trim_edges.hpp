// One-sided trimming of Unicode white space (the two-sided form is text::trim).
#pragma once

#include <string_view>

namespace quillmere::ingestion {

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace quillmere::ingestion
