#include "storage/text_index/term_statistics.hpp"

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::text_index {
namespace {

// The FTS5 structure record (row 10 of the index's data table) lists the index's segments
// and counts its writes: every commit that changes the index changes it. Term tables made
// anew under new text rules start their count again, so the rules are part of the version.
constexpr const char* kVersionSql =
    "SELECT hex(block) || ' ' || coalesce((SELECT value FROM index_meta WHERE key = "
    "'text_rules'), '') AS version FROM chunk_terms_data WHERE id = 10";

int column_number(std::string_view name) {
  for (int c = 0; c < kColumnCount; ++c) {
    if (name == kColumnNames[c]) return c;
  }
  return -1;
}

}  // namespace

Result<std::string> index_version(sqlite::Connection& db) {
  auto version = sqlite::fetch_optional(db, kVersionSql,
                                        [](const sqlite::Row& row) { return row.text("version"); });
  if (!version) return fail(version.error());
  return version->value_or("");
}

Result<TermStatistics::Snapshot> TermStatistics::snapshot(sqlite::Connection& db, bool reuse) {
  if (!reuse) return Snapshot(nullptr, db, "");
  auto version = index_version(db);
  if (!version) return fail(version.error());
  return Snapshot(this, db, std::move(*version));
}

Result<TermCounts> TermStatistics::Snapshot::counts(std::string_view term) {
  if (!owner_) return read(term);
  {
    std::lock_guard lock(owner_->mutex_);
    if (owner_->version_ == version_) {
      if (auto it = owner_->counts_.find(std::string(term)); it != owner_->counts_.end()) {
        return it->second;
      }
    }
  }
  auto counts = read(term);
  if (!counts) return counts;
  std::lock_guard lock(owner_->mutex_);
  if (owner_->version_ != version_ || owner_->counts_.size() >= kMaxTerms) {
    owner_->counts_.clear();
    owner_->version_ = version_;
  }
  owner_->counts_.emplace(std::string(term), *counts);
  return counts;
}

Result<TermCounts> TermStatistics::Snapshot::read(std::string_view term) {
  auto rows = sqlite::fetch_all(
      db_, "SELECT col, doc FROM chunk_term_stats WHERE term = ?1",
      [](const sqlite::Row& row) -> Result<std::pair<int, int64_t>> {
        auto documents = row.int64("doc");
        if (!documents) return fail(documents.error());
        return std::pair{column_number(row.text_if_present("col").value_or("")), *documents};
      },
      term);
  if (!rows) return fail(rows.error());
  TermCounts counts{};
  for (auto [column, documents] : *rows) {
    if (column >= 0) counts[column] = documents;
  }
  return counts;
}

}  // namespace quillmere::storage::text_index
