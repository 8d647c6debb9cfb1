// The full-text index of chunks: one document per chunk, searched with per-field BM25.
// Any number of instances may search a folder; one writer per folder across processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "files/folder_lock.hpp"

namespace quillmere::storage::text_index {

struct Writer;

// The document of one chunk. `content`, `title` and `heading` are segmented and analysed
// when added; `chunk_id` is kept exactly as given.
struct Bm25Doc {
  std::string chunk_id;
  std::string content;
  std::string title;
  std::string heading;
};

struct Bm25SearchOptions {
  // Each must occur as an exact phrase in one field of a hit.
  std::vector<std::string> required_terms;
  float title_boost = 1.0f;
  float heading_boost = 1.0f;
  // Reads the terms' document counts afresh and lets FTS5 hand every matching document to
  // the ranking function, instead of ranking in memory over the rows and counts remembered
  // from earlier searches of the unchanged index; the hits are the same either way. For
  // checks and benchmarks.
  bool exhaustive = false;
  // Every bigram term of the question's Han and kana runs must be in a hit too.
  bool every_bigram = false;
};

struct Bm25Hit {
  std::string chunk_id;
  float score = 0.0f;
};

class Bm25Index {
 public:
  // Opens the index in `folder`, creating the folder and an empty index when missing. With
  // `writable` the instance also owns the folder's single writer, retrying the writer lock
  // as `writer_retry` says while another process holds it.
  static Result<Bm25Index> open_or_create(const std::filesystem::path& folder, bool writable,
                                          files::LockRetry writer_retry = {});

  Bm25Index(Bm25Index&&) noexcept;
  Bm25Index& operator=(Bm25Index&&) noexcept;
  // Dropping an instance discards uncommitted updates and releases the writer.
  ~Bm25Index();

  bool has_writer() const;

  // Replaces the document of `doc.chunk_id`; visible to searches after the next commit.
  Result<void> upsert(const Bm25Doc& doc);
  // Removes the documents of these chunks (unknown ones are skipped), all or none; visible
  // to searches after the next commit.
  Result<void> remove(std::span<const std::string> chunk_ids);
  // Removes every document and records the current text rules, inside the open
  // transaction: the next commit replaces the whole index with the documents upserted
  // meanwhile, and until then searches see the old index. Dropping the instance without a
  // commit leaves the old index as it was.
  Result<void> start_rewrite();
  // Makes every update since the last commit durable and visible to the next search.
  Result<void> commit();
  // Ends the writer (discarding uncommitted updates) and releases the folder's lock.
  Result<void> close() &&;

  // Reads the committed index's field lengths into memory now rather than at the first
  // search, which meanwhile waits for it.
  Result<void> load() const;

  // Bytes held in memory for searches: the field lengths and the rows of recent phrases.
  size_t search_cache_bytes() const;

  // Whether the committed index was written with this version's segmentation and term
  // rules. An index written with earlier ones takes no upsert or removal: it must be
  // rewritten (start_rewrite) from the chunks' texts. False when it cannot be read.
  bool written_with_current_rules() const;
  // The chunks of the committed index's documents, in the order they were added.
  Result<std::vector<std::string>> chunk_ids() const;

  // Live documents in the committed index; 0 when they cannot be counted.
  uint64_t live_docs() const;
  uint64_t num_docs() const { return live_docs(); }

  // The `limit` best documents for `query`, best first. When required terms are given and
  // nothing matches, searches once more without them. When the question's Han and kana
  // runs give at least three bigrams, the documents holding all of them come first, and
  // before those the ones holding the runs as they stand, which a ranking over the many
  // other documents holding their words and most of their bigrams can leave out.
  Result<std::vector<Bm25Hit>> search(std::string_view query, size_t limit,
                                      const Bm25SearchOptions& options) const;
  // One search without that fallback.
  Result<std::vector<Bm25Hit>> search_once(std::string_view query, size_t limit,
                                           const Bm25SearchOptions& options) const;

 private:
  struct State;
  explicit Bm25Index(std::unique_ptr<State> state);
  Writer* writer() const;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::storage::text_index
