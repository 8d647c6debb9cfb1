/*
 * Fills three stores, a SQLite database, a vector table and a BM25 index, straight through their
 * storage calls instead of running an ingest. Each note passes through write_rows, which stores
 * the document and chunk rows and returns chunk ids with the texts to embed, then through index,
 * which puts vectors and BM25 documents under those same ids, and last through a text index
 * commit. Ids, texts and vectors are matched by position alone, so their order must survive every
 * step. Archiving and excluding change the database only.
 */
#include "fixture_kb.hpp"

#include <chrono>
#include <stdexcept>

#include "domain/hash/hash.hpp"
#include "ingestion/indexer/embedding_text.hpp"
#include "providers/embedding/local_provider.hpp"
#include "retrieval/retrieve.hpp"
#include "storage/sqlite/sqlite.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::testing {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Unwraps a storage or provider result, or throws with `what` in front of the error text, so a
// failed set-up step names itself.
template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) {
    throw std::runtime_error(std::string(what) + ": " + result.error().to_string());
  }
  // A Result<void> holds no value to move out, so this return has to vanish at compile time for
  // that case.
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Stands in for the note's file content: chunks "a" and "b" give "a\nb\n", so the document row
// gets a file size of 4 and the hash of those four bytes.
std::string joined_text(const FixtureNote& note) {
  std::string text;
  for (const FixtureChunk& chunk : note.chunks) text += chunk.text + "\n";
  return text;
}

}  // namespace

FixtureKb::FixtureKb(const std::filesystem::path& root) {
  config_.vault_path = root / "vault";
  config_.sqlite_path = root / "data" / "rag.sqlite";
  config_.vector_table_path = root / "data" / "vectors";
  config_.text_index_path = root / "data" / "text_index";
  config_.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  config_.writer_lock_retry = kShortLockRetry;
  // Read once, so all notes without a modification time of their own share the same one, however
  // long the test runs.
  default_mtime_ms_ = now_ms() - kMsPerDay;
  pool_.emplace(must(storage::sqlite::connect(config_.sqlite_path), "open the database"));
  // The table is opened with the embedding dimension configured at this moment; vectors passed to
  // add_notes have to fit it.
  vectors_.emplace(
      must(storage::vectors::VectorStore::open(config_.vector_table_path, config_.embedding_dim),
           "open the vector table"));
  bm25_.emplace(must(storage::text_index::Bm25Index::open_or_create(config_.text_index_path, true),
                     "open the text index"));
}

FixtureKb::~FixtureKb() = default;

std::string FixtureKb::doc_id_of(std::string_view path) {
  return domain::hash::doc_id(path);
}

const providers::EmbeddingProvider& FixtureKb::embedder() {
  // The model loads on first use and is then kept, so a fixture filled only through add_notes
  // never pays for it.
  if (!embedder_) {
    embedder_ = must(providers::embedding::LocalEmbeddingProvider::from_config(config_),
                     "load the embedding model");
  }
  return *embedder_;
}

std::vector<float> FixtureKb::embed(std::string_view text) {
  auto vectors = must(embedder().embed({std::string(text)}), "embed");
  return std::move(vectors.at(0));
}

// The document row goes in first, then its chunks. The returned ids and embedding texts run
// parallel to note.chunks, which index relies on.
FixtureKb::Written FixtureKb::write_rows(const FixtureNote& note, bool replace) {
  storage::sqlite::DocumentUpsert document{
      .doc_id = doc_id_of(note.path),
      .source_path = note.path,
      .source_uri = "obsidian://open?file=" + note.path,
      .source_title = note.title,
      .content_hash = domain::hash::content_hash(joined_text(note)),
      .file_size = static_cast<int64_t>(joined_text(note).size()),
      .file_mtime_ms = note.mtime_ms.value_or(default_mtime_ms_),
      .knowledge_stage = note.stage,
      .importance = note.importance,
      .expire_at = note.expire_at,
      .tags = note.tags,
      .embedding_model = config_.embedding_model,
      .index_version = "1",
  };
  must(storage::sqlite::upsert_document(*pool_, document), "upsert the document");

  const auto limits = ingestion::indexer::EmbeddingTextLimits::from_config(config_);
  std::vector<storage::sqlite::ChunkInsert> chunks;
  Written written;
  for (size_t i = 0; i < note.chunks.size(); ++i) {
    const FixtureChunk& chunk = note.chunks[i];
    // The chunk id is derived from the document id, the position and this hash, so writing the
    // same text at the same place of the same note yields the same id again.
    std::string hash = domain::hash::content_hash(chunk.text);
    // The token count is a rough figure, bytes divided by three and rounded down: a text of 35
    // bytes counts as 11, one of 2 bytes as 0.
    chunks.push_back({
        .chunk_id = domain::hash::chunk_id(document.doc_id, i, hash),
        .doc_id = document.doc_id,
        .chunk_index = static_cast<int64_t>(i),
        .heading_path = chunk.heading,
        .chunk_text = chunk.text,
        .token_count = static_cast<int64_t>(chunk.text.size() / 3),
        .content_hash = hash,
    });
    written.chunk_ids.push_back(chunks.back().chunk_id);
    // Only a view of the heading, valid because the note outlives this call; it stays empty for a
    // chunk without one.
    std::optional<std::string_view> heading;
    if (chunk.heading) heading = *chunk.heading;
    written.embedding_texts.push_back(
        ingestion::indexer::embedding_text({note.title, heading, chunk.text}, limits));
  }
  if (replace) {
    must(storage::sqlite::replace_chunks(*pool_, document.doc_id, chunks, false),
         "replace the chunks");
  } else {
    must(storage::sqlite::insert_chunks(*pool_, chunks), "insert the chunks");
  }
  return written;
}

// Needs the rows from write_rows in place and one vector per chunk id, in the same order. The BM25
// documents stay uncommitted until commit_text_index, so a batch can share one commit.
void FixtureKb::index(const FixtureNote& note, const Written& written,
                      std::span<const std::vector<float>> vectors) {
  must(storage::sqlite::set_chunk_embeddings(*pool_, written.chunk_ids, vectors),
       "store the embeddings");
  must(storage::sqlite::mark_chunks_indexed(*pool_, written.chunk_ids), "mark chunks indexed");
  // As the indexing pass does: a chunk written again replaces its vector row.
  must(vectors_->delete_chunks(written.chunk_ids), "remove old vectors");
  must(vectors_->add_rows(written.chunk_ids, vectors), "write the vectors");
  for (size_t i = 0; i < note.chunks.size(); ++i) {
    // BM25 receives the plain chunk text with title and heading as separate fields, not the
    // combined text made for embedding.
    must(bm25_->upsert({.chunk_id = written.chunk_ids[i],
                        .content = note.chunks[i].text,
                        .title = note.title,
                        .heading = note.chunks[i].heading.value_or("")}),
         "write the BM25 document");
  }
}

void FixtureKb::commit_text_index() {
  must(bm25_->commit(), "commit the text index");
}

std::vector<std::string> FixtureKb::write_and_index(const FixtureNote& note, bool replace) {
  Written written = write_rows(note, replace);
  // What gets embedded is the text built from title, heading and chunk, within the configured
  // limits, rather than the bare chunk.
  auto vectors = must(embedder().embed(written.embedding_texts), "embed the chunks");
  index(note, written, vectors);
  commit_text_index();
  return written.chunk_ids;
}

std::vector<std::string> FixtureKb::add_note(const FixtureNote& note) {
  return write_and_index(note, false);
}

void FixtureKb::add_notes(std::span<const FixtureNote> notes,
                          std::span<const std::vector<float>> vectors) {
  // Start of the current note's share of `vectors`: notes of 2 and 3 chunks take positions 0 to 1
  // and 2 to 4.
  size_t next = 0;
  for (const FixtureNote& note : notes) {
    Written written = write_rows(note, false);
    // subspan does not check its bounds, so this must come first. With 4 vectors for those two
    // notes, the second needs 2 + 3 = 5 and throws; surplus vectors are ignored.
    if (next + written.chunk_ids.size() > vectors.size()) {
      throw std::runtime_error("add_notes: fewer vectors than chunks");
    }
    index(note, written, vectors.subspan(next, written.chunk_ids.size()));
    next += written.chunk_ids.size();
  }
  commit_text_index();
}

std::vector<std::string> FixtureKb::edit_note(const FixtureNote& note) {
  return write_and_index(note, true);
}

void FixtureKb::archive_note(std::string_view path) {
  const std::string doc_id = doc_id_of(path);
  must(storage::sqlite::archive_document_chunks(*pool_, doc_id), "archive the chunks");
  must(storage::sqlite::archive_document(*pool_, doc_id), "archive the document");
}

void FixtureKb::exclude_note(std::string_view path, std::string_view reason) {
  must(storage::sqlite::set_excluded_reason(*pool_, doc_id_of(path), reason), "exclude the note");
}

Result<retrieval::RetrievalOutcome> FixtureKb::retrieve(
    std::string_view question, const retrieval::RetrievalRequest& request) {
  // A failure to embed the question throws, while a failure of the retrieval itself comes back in
  // the result for the test to inspect.
  std::vector<float> query = embed(question);
  return retrieval::retrieve(sources(), request, question, query);
}

}  // namespace quillmere::testing
