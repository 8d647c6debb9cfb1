/*
 * Cuts each stored chunk's character range out of its source note again and compares it with the
 * stored text. The rows go one by one through a SpanChecker, which reads each note at most once
 * and gathers counts and example paths. After the last row the counts become a single report line,
 * which fails on mismatches alone: 40 checked, 0 mismatches and 2 missing files is still Ok.
 */
#include "doctor/chunk_spans.hpp"

#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "files/files.hpp"
#include "ingestion/char_index.hpp"
#include "storage/sqlite/health_reads.hpp"
#include "text/utf8.hpp"

namespace quillmere::doctor {
namespace {

namespace fs = std::filesystem;
using storage::sqlite::ChunkSpanRow;

// Caps the paths quoted in the hint; the mismatch count itself is not capped.
constexpr std::size_t kMaxExamples = 3;

// A note decoded once per run; `chars` cuts character ranges out of `bytes`.
struct SourceText {
  std::string bytes;
  std::unique_ptr<ingestion::CharIndex> chars;
};

std::unique_ptr<SourceText> read_source(const fs::path& file) {
  auto bytes = files::read_whole_file(file);
  if (!bytes || !text::utf8::is_valid(*bytes)) return nullptr;
  auto source = std::make_unique<SourceText>();
  // The bytes reach their final place before the index is built over them, and the cache then
  // moves the pointer, not the text.
  source->bytes = std::move(*bytes);
  source->chars = std::make_unique<ingestion::CharIndex>(source->bytes);
  return source;
}

struct SpanCounts {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t missing = 0;
  std::vector<std::string> examples;

  // A null `path` counts the mismatch without offering an example. A note with several bad chunks
  // can be listed more than once.
  void mismatch(const std::string* path) {
    ++mismatches;
    if (path && examples.size() < kMaxExamples) examples.push_back(*path);
  }
};

class SpanChecker {
 public:
  explicit SpanChecker(fs::path vault) : vault_(std::move(vault)) {}

  // Rows without text or path are skipped uncounted. Absent or out-of-range offsets count as a
  // mismatch but not as checked, since `checked` covers the rows whose text was really compared.
  void check(const ChunkSpanRow& row) {
    if (!row.chunk_text || !row.source_path) return;
    if (!row.start_char || !row.end_char) return counts_.mismatch(nullptr);
    fs::path file(*row.source_path);
    if (!file.is_absolute()) file = vault_ / file;
    const SourceText* source = lookup(file);
    if (!source) return;
    const auto& chars = *source->chars;
    // Negative offsets are clamped to 0 so the casts to size_t below cannot wrap: -5 to 10 is
    // compared as 0 to 10.
    const std::int64_t start = std::max<std::int64_t>(*row.start_char, 0);
    const std::int64_t end = std::max<std::int64_t>(*row.end_char, 0);
    // Offsets count characters, not bytes, and `end` is exclusive: in a note of 100 characters, 90
    // to 100 is cut, while 90 to 120 is a mismatch without a slice.
    if (end < start || *row.end_char > static_cast<std::int64_t>(chars.size())) {
      return counts_.mismatch(&*row.source_path);
    }
    ++counts_.checked;
    if (chars.slice(static_cast<size_t>(start), static_cast<size_t>(end)) != *row.chunk_text) {
      counts_.mismatch(&*row.source_path);
    }
  }

  const SpanCounts& counts() const { return counts_; }

 private:
  // The decoded note, or null when it cannot be read (counted once as missing).
  const SourceText* lookup(const fs::path& file) {
    auto found = cache_.find(file);
    if (found == cache_.end()) {
      auto source = read_source(file);
      if (!source) ++counts_.missing;
      // A failed read is cached as null too, so further chunks of that note neither retry the file
      // nor raise `missing` again.
      found = cache_.emplace(file, std::move(source)).first;
    }
    return found->second.get();
  }

  fs::path vault_;
  std::map<fs::path, std::unique_ptr<SourceText>> cache_;
  SpanCounts counts_;
};

}  // namespace

void check_chunk_spans(std::vector<DoctorCheck>& checks, const storage::sqlite::DbPool& pool,
                       const fs::path& vault) {
  auto rows = storage::sqlite::active_chunk_spans(pool);
  if (!rows || rows->empty()) return;

  SpanChecker checker(vault);
  for (const ChunkSpanRow& row : *rows) checker.check(row);
  const SpanCounts& counts = checker.counts();

  std::optional<std::string> hint;
  if (counts.mismatches > 0) {
    hint = fmt::format("run quillmere reindex with 0.1.5+ (examples: {})",
                       fmt::join(counts.examples, ", "));
  }
  push_check(checks, "chunk spans match source",
             counts.mismatches > 0 ? CheckStatus::Fail : CheckStatus::Ok,
             fmt::format("checked {} chunk(s); {} mismatch(es); {} source file(s) missing",
                         counts.checked, counts.mismatches, counts.missing),
             std::move(hint));
}

}  // namespace quillmere::doctor
