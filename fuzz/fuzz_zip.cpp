// Feeds arbitrary bytes to the ZIP reader under small limits: no entry and no archive may
// read out more than its limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillmere::convert::ZipArchive;
  const quillmere::convert::ZipLimits limits{64, 1u << 16, 1u << 18};
  auto archive =
      ZipArchive::open(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  if (!archive) return 0;
  if (archive->entry_count() > limits.max_entries) __builtin_trap();
  uint64_t total = 0;
  for (uint64_t i = 0; i < archive->entry_count(); ++i) {
    if (auto name = archive->name(i)) (void)archive->find(*name);
    auto bytes = archive->read(i);
    if (!bytes) continue;
    if (bytes->size() > limits.max_entry_bytes) __builtin_trap();
    total += bytes->size();
  }
  if (total > limits.max_total_bytes) __builtin_trap();
  return 0;
}
