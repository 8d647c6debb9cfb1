// A small indexed knowledge base on real stores in a folder: the metadata database, the
// vector table and the BM25 index, filled through the storage statements as an ingest
// would leave them (documents active, chunks active and indexed, vectors from the
// generated embedding model). For tests of retrieval and of what builds on it.
//
//   FixtureKb kb(dir.path());
//   kb.add_note({.path = "garden/tomatoes.md", .title = "Tomatoes",
//                .chunks = {"Water tomatoes deeply twice a week."}});
//   auto outcome = kb.retrieve("how often to water tomatoes");
//
// Failures of the set-up throw std::runtime_error with the error's text. This file does not
// depend on GoogleTest, so benchmarks can build it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "domain/enums.hpp"
#include "error.hpp"
#include "providers/provider.hpp"
#include "retrieval/outcome.hpp"
#include "retrieval/request.hpp"
#include "retrieval/retrieve.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::testing {

struct FixtureChunk {
  FixtureChunk(std::string chunk_text, std::optional<std::string> heading_path = std::nullopt)
      : text(std::move(chunk_text)), heading(std::move(heading_path)) {}
  FixtureChunk(const char* chunk_text) : text(chunk_text) {}

  std::string text;
  std::optional<std::string> heading;
};

struct FixtureNote {
  std::string path;  // vault-relative; the document id follows from it
  std::string title;
  std::vector<FixtureChunk> chunks;
  domain::KnowledgeStage stage = domain::KnowledgeStage::Raw;
  std::vector<std::string> tags{};
  std::optional<int64_t> mtime_ms = std::nullopt;  // default: one day before the fixture opened
  std::optional<std::string> expire_at = std::nullopt;
  int64_t importance = 3;
};

class FixtureKb {
 public:
  // Opens (or creates) the stores under `root`: data/rag.sqlite, data/vectors,
  // data/text_index, with the generated models as the model cache.
  explicit FixtureKb(const std::filesystem::path& root);
  ~FixtureKb();

  // The engine configuration of the fixture; tests may change retrieval settings freely.
  config::Config& config() { return config_; }
  const config::Config& config() const { return config_; }
  const storage::sqlite::DbPool& pool() const { return *pool_; }
  const storage::vectors::VectorStore& vectors() const { return *vectors_; }
  const storage::text_index::Bm25Index& bm25() const { return *bm25_; }
  retrieval::RetrievalSources sources() const { return {config_, *pool_, *vectors_, *bm25_}; }

  // Writes the note as indexed in all three stores; returns its chunk ids in order.
  std::vector<std::string> add_note(const FixtureNote& note);
  // The same for many notes with their chunks' vectors given (one per chunk, notes in order,
  // chunks in order): no model runs, and the text index commits once.
  void add_notes(std::span<const FixtureNote> notes, std::span<const std::vector<float>> vectors);

  // The edit of a note before any reindex: its old chunks are archived in the database,
  // the new ones written and indexed, while the old chunks' vectors and BM25 documents stay.
  // Returns the new chunk ids.
  std::vector<std::string> edit_note(const FixtureNote& note);
  // The note left the vault: the document and its chunks are archived (the indexes keep them).
  void archive_note(std::string_view path);
  // The user set the note aside ("archived" or "forgotten").
  void exclude_note(std::string_view path, std::string_view reason);

  static std::string doc_id_of(std::string_view path);
  // The query vector of a question from the generated embedding model.
  std::vector<float> embed(std::string_view text);
  int64_t default_mtime_ms() const { return default_mtime_ms_; }

  // retrieval::retrieve over the fixture's stores with the question's embedding.
  Result<retrieval::RetrievalOutcome> retrieve(std::string_view question,
                                               const retrieval::RetrievalRequest& request = {});

 private:
  struct Written {
    std::vector<std::string> chunk_ids;
    std::vector<std::string> embedding_texts;
  };
  Written write_rows(const FixtureNote& note, bool replace);
  void index(const FixtureNote& note, const Written& written,
             std::span<const std::vector<float>> vectors);
  void commit_text_index();
  std::vector<std::string> write_and_index(const FixtureNote& note, bool replace);
  const providers::EmbeddingProvider& embedder();

  config::Config config_;
  int64_t default_mtime_ms_ = 0;
  std::optional<storage::sqlite::DbPool> pool_;
  std::optional<storage::vectors::VectorStore> vectors_;
  std::optional<storage::text_index::Bm25Index> bm25_;
  std::shared_ptr<const providers::EmbeddingProvider> embedder_;
};

}  // namespace quillmere::testing
