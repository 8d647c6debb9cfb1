// Feeds arbitrary bytes to the HTML renderer: it must finish with valid UTF-8 text, or with
// its size refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/extract.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = quillmere::convert::html_to_markdown(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (text && !quillmere::text::utf8::is_valid(*text)) __builtin_trap();
  return 0;
}
