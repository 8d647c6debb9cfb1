// A ZIP archive read from memory (DOCX, PPTX, XLSX and EPUB containers), with bounds that
// make a ZIP bomb fail its one document: the number of entries, the bytes read out of one
// entry and the bytes read out of the whole archive are capped. Sizes are enforced while
// inflating, so a header that understates them changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

struct zip;

namespace quillmere::convert {

struct ZipLimits {
  uint64_t max_entries = 20'000;
  uint64_t max_entry_bytes = 128ull << 20;
  uint64_t max_total_bytes = 256ull << 20;
};

class ZipArchive {
 public:
  // Fails (Invalid, with the reader's text) when the bytes are not a ZIP archive or hold too many
  // entries.
  static Result<ZipArchive> open(std::string_view bytes, const ZipLimits& limits = {});
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  uint64_t entry_count() const;
  // The entry's name as text (UTF-8 when stored so, else decoded as code page 437).
  Result<std::string> name(uint64_t index) const;
  // The index of the entry stored under exactly `name`.
  std::optional<uint64_t> find(std::string_view name) const;
  // The entry's bytes, read whole within the limits.
  Result<std::string> read(uint64_t index);
  // The same, failing when the bytes are not UTF-8.
  Result<std::string> read_text(uint64_t index);

 private:
  struct Source;
  ZipArchive(std::unique_ptr<Source> source, ::zip* archive, ZipLimits limits);
  std::unique_ptr<Source> source_;
  ::zip* archive_ = nullptr;
  ZipLimits limits_;
  uint64_t bytes_read_ = 0;
};

}  // namespace quillmere::convert
