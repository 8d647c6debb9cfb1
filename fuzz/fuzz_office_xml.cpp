// Feeds arbitrary XML to the DOCX, PPTX and EPUB readers through their containers: the first
// byte picks the format, the rest is the document, slide or chapter entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/extract.hpp"
#include "stored_zip.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  struct Format {
    const char* extension;
    const char* entry;
  };
  static constexpr Format kFormats[] = {{"docx", "word/document.xml"},
                                        {"pptx", "ppt/slides/slide1.xml"},
                                        {"epub", "OEBPS/ch1.xhtml"}};
  const Format& format = kFormats[data[0] % 3];
  std::string_view entry(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string zip = quillmere::fuzzing::stored_zip({{format.entry, entry}});
  auto text = quillmere::convert::extract_markdown("fuzz", format.extension, zip);
  if (text && !quillmere::text::utf8::is_valid(*text)) __builtin_trap();
  return 0;
}
