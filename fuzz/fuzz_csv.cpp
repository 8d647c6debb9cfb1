// Feeds arbitrary bytes to the CSV reader: at most 300 rows plus the delimiter row come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/extract.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = quillmere::convert::extract_markdown(
      "fuzz.csv", "csv", std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  if (!quillmere::text::utf8::is_valid(*text)) __builtin_trap();
  if (std::count(text->begin(), text->end(), '\n') > 301) __builtin_trap();
  return 0;
}
