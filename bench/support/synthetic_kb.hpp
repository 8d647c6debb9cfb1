// A synthetic knowledge base for benchmarks: notes of generated Chinese text written
// straight into the three stores (metadata database, vector table, full-text index) as an
// ingest followed by an indexing pass leaves them, plus the notes' files in the vault.
//
// Chunk texts are drawn from the segmenter dictionary's most frequent words with Zipf-like
// frequencies (so 的 is in most chunks). Chunk vectors are bag-of-words projections: the
// normalised sum of one fixed random vector per word of the title and the chunk, the same
// kind of space the generated test embedding model has, computed without running a model.
// With an embedding function (SyntheticKbOptions::embed), chunk vectors come from it
// instead, as the indexing pass would make them, so that questions embedded by the same
// model find their notes.
//
//   SyntheticCorpus corpus;
//   auto report = write_synthetic_kb(config, corpus, {.chunks = 100'000});
//
// The same seed and chunk count always give the same notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "config_store/paths.hpp"
#include "domain/enums.hpp"
#include "error.hpp"

namespace quillmere::bench {

inline constexpr size_t kSyntheticDim = 512;
// Notes hold 1 to this many chunks.
inline constexpr size_t kMaxChunksPerNote = 8;

// The word list and the per-word vectors of the synthetic texts.
class SyntheticCorpus {
 public:
  static constexpr size_t kVocabulary = 20'000;

  // Reads the segmenter dictionary; throws std::runtime_error when it cannot.
  SyntheticCorpus();

  // `count` words joined (with an occasional full-width comma); their ranks are appended to
  // `ranks` (0 = the most frequent word).
  std::string text(std::mt19937& rng, size_t count, std::vector<size_t>& ranks) const;

  // The normalised sum of the words' vectors.
  std::vector<float> embed(std::span<const size_t> ranks) const;
  // The same for a text, segmented; words outside the vocabulary count nothing.
  std::vector<float> embed_text(std::string_view text) const;

  std::optional<size_t> rank_of(std::string_view word) const;

 private:
  std::vector<std::string> words_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<double> weights_;
  std::vector<float> word_vectors_;
};

struct SyntheticNote {
  std::string path;  // vault-relative
  std::string title;
  domain::KnowledgeStage stage = domain::KnowledgeStage::Raw;
  std::vector<std::string> tags;
  int64_t mtime_ms = 0;
  std::vector<std::string> chunks;
  std::vector<std::vector<float>> vectors;  // one per chunk

  // The note's file: its title as a heading, then the chunks as paragraphs.
  std::string file_text() const;
};

// "notes/NN/note-N.md": the vault-relative path of note `n`.
std::string synthetic_note_path(size_t n);

// The engine configuration of a base laid out as `paths` says, with `vault` as its vault and
// the synthetic vectors' dimension.
config::Config synthetic_kb_config(const config_store::AppPaths& paths,
                                   const std::filesystem::path& vault);

struct SyntheticKbOptions {
  size_t chunks = 10'000;
  uint32_t seed = 1;
  // Writes each note's file under the vault folder; the folder itself is always created.
  bool write_note_files = true;
  // Builds the vector table's approximate index when the table reaches the configuration's
  // VECTOR_INDEX_MIN_ROWS, as the indexing pass would.
  bool build_vector_index = true;
  // Worker threads for generating notes; 0 takes the hardware's count, capped at 8.
  unsigned threads = 0;
  // Embeds chunk texts (title and chunk, as the indexing pass gives them to its model); none:
  // the bag-of-words projection.
  using Embedder =
      std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>&)>;
  Embedder embed;
  // Told of each stage's progress in one line.
  std::function<void(std::string_view)> progress;
};

struct SyntheticKbReport {
  size_t notes = 0;
  size_t chunks = 0;
  std::string vector_index;  // what ensure_ann_index reported, or "not asked"
  double generate_seconds = 0;
  double metadata_seconds = 0;
  double text_index_seconds = 0;
  double vector_seconds = 0;
  double embed_seconds = 0;
  double files_seconds = 0;
  double vector_index_seconds = 0;
  double total_seconds = 0;
};

// Writes a knowledge base of `options.chunks` chunks into the stores and the vault that
// `config` names (sqlite_path, vector_table_path, text_index_path, vault_path), with the
// configuration's embedding model name and dimension (which must be kSyntheticDim). The
// stores must not hold any of the notes yet; an existing store is added to.
Result<SyntheticKbReport> write_synthetic_kb(const config::Config& config,
                                             const SyntheticCorpus& corpus,
                                             const SyntheticKbOptions& options);

}  // namespace quillmere::bench
