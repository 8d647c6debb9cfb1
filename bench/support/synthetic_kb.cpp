/*
 * Generates notes from a seeded random source and writes them, round by round, into the metadata
 * database, the vector table, the full-text index and, if asked, the vault. A plan of chunk counts
 * comes first; then each round is generated in parallel, optionally embedded by the caller's
 * function, and handed to the store writers, which work side by side on the same read-only notes.
 * The writers must be opened before the first round and finished after the last. The corpus
 * supplies both texts and vectors from one ranking of dictionary words, so a text's ranks are
 * enough to compute its vector.
 */
#include "support/synthetic_kb.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "domain/hash/hash.hpp"
#include "ingestion/indexer/embedding_text.hpp"
#include "ingestion/pipeline/document_metadata.hpp"
#include "ingestion/pipeline/pipeline.hpp"
#include "retrieval/text_rules.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/indexing.hpp"
#include "storage/sqlite/ingest_writes.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"
#include "text/segment.hpp"
#include "text/utf8.hpp"

namespace quillmere::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMsPerDay = 86'400'000;
// Chunks generated and written together; bounds the memory of a large base.
constexpr size_t kRoundChunks = 8192;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Every note draws from its own generator, so notes can be made in any order and in parallel.
std::mt19937 note_rng(uint32_t seed, size_t note) {
  // seed_seq keeps 32 bits of each value, so the note number goes in as two halves.
  std::seed_seq seq{seed, static_cast<uint32_t>(note), static_cast<uint32_t>(note >> 32)};
  return std::mt19937(seq);
}

// The chunk count of every note, the last one cut so that the total is exact.
std::vector<size_t> plan_notes(uint32_t seed, size_t total_chunks) {
  std::vector<size_t> chunks_per_note;
  for (size_t planned = 0, n = 0; planned < total_chunks; ++n) {
    std::mt19937 rng = note_rng(seed, n);
    // Draws 1 to 8 chunks, cut to what is left: with 10 in total and draws of 6 and 7, the plan is
    // 6 and 4. At least one chunk is added each time, so the loop ends.
    size_t chunks = std::min<size_t>(1 + rng() % kMaxChunksPerNote, total_chunks - planned);
    chunks_per_note.push_back(chunks);
    planned += chunks;
  }
  return chunks_per_note;
}

// A note with the rows the stores receive.
struct PreparedNote {
  SyntheticNote note;
  storage::sqlite::DocumentUpsert document;
  std::vector<storage::sqlite::ChunkInsert> chunk_rows;
};

SyntheticNote make_note(const SyntheticCorpus& corpus, uint32_t seed, size_t n, size_t chunks,
                        int64_t now) {
  // Restarts the generator that plan_notes used for this note. The order of the draws below
  // decides the content, so adding or moving one changes what follows it in the note for the same
  // seed.
  std::mt19937 rng = note_rng(seed, n);
  (void)rng();  // the chunk count, already planned
  SyntheticNote note;
  note.path = synthetic_note_path(n);
  std::vector<size_t> title_ranks;
  note.title = corpus.text(rng, 2 + rng() % 3, title_ranks);
  note.stage = static_cast<domain::KnowledgeStage>(rng() % 3);
  note.tags = {fmt::format("topic/{}", rng() % 40)};
  // An age of 0 to 999 whole days, counted back from the one time that the run's notes share.
  note.mtime_ms = now - static_cast<int64_t>(rng() % 1000) * kMsPerDay;
  for (size_t c = 0; c < chunks; ++c) {
    // text() appends to the ranks it is given, so starting from the title's ranks makes the vector
    // cover title and chunk together.
    std::vector<size_t> ranks = title_ranks;
    note.chunks.push_back(corpus.text(rng, 100 + rng() % 100, ranks));
    note.vectors.push_back(corpus.embed(ranks));
  }
  return note;
}

PreparedNote prepare(SyntheticNote note, const config::Config& config) {
  PreparedNote prepared;
  // Built once, because both the content hash and the file size must describe exactly the bytes
  // that write_note_files puts on disk.
  const std::string file_text = note.file_text();
  prepared.document = {
      .doc_id = domain::hash::doc_id(note.path),
      .source_path = note.path,
      .source_uri = ingestion::pipeline::obsidian_uri(note.path),
      .source_title = note.title,
      .content_hash = domain::hash::content_hash(file_text),
      .file_size = static_cast<int64_t>(file_text.size()),
      .file_mtime_ms = note.mtime_ms,
      .knowledge_stage = note.stage,
      .tags = note.tags,
      .embedding_model = config.embedding_model,
      .index_version = std::string(storage::sqlite::kIndexVersion),
  };
  // Where each chunk lies in the file, in characters (see SyntheticNote::file_text).
  auto offset = static_cast<int64_t>(text::utf8::char_count(note.title)) + 3;
  // `offset` stands at the blank line before a chunk. A title of 4 characters gives 4 + 3 = 7, so
  // the first chunk starts at 8; with 150 characters it ends before 158, where its newline is. The
  // next blank line is at 159 and the second chunk starts at 160.
  for (size_t i = 0; i < note.chunks.size(); ++i) {
    std::string hash = domain::hash::content_hash(note.chunks[i]);
    const int64_t start = offset + 1;
    const int64_t end = start + static_cast<int64_t>(text::utf8::char_count(note.chunks[i]));
    offset = end + 1;
    // The initialisers run in the order written, so chunk_id reads the hash before content_hash
    // moves it away. The token count is an estimate, one per three bytes, which is the UTF-8
    // length of a common Chinese character.
    prepared.chunk_rows.push_back({
        .chunk_id = domain::hash::chunk_id(prepared.document.doc_id, i, hash),
        .doc_id = prepared.document.doc_id,
        .chunk_index = static_cast<int64_t>(i),
        .chunk_text = note.chunks[i],
        .token_count = static_cast<int64_t>(note.chunks[i].size() / 3),
        .content_hash = std::move(hash),
        .start_char = start,
        .end_char = end,
    });
  }
  // Moved last, since the document and the chunk rows above are filled from the note.
  prepared.note = std::move(note);
  return prepared;
}

// Runs `body(i)` for i in [0, count) on `threads` threads.
void parallel_for(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  std::vector<std::jthread> workers;
  std::atomic<size_t> next{0};
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) body(i);
    });
  }
}

// Replaces the notes' vectors with the embeddings of their chunks' texts, in batches.
Result<void> embed_chunks(std::vector<PreparedNote>& notes, const config::Config& config,
                          const SyntheticKbOptions::Embedder& embed) {
  constexpr size_t kBatch = 64;
  const auto limits = ingestion::indexer::EmbeddingTextLimits::from_config(config);
  std::vector<std::string> texts;
  // Points at the vector each queued text will replace. The pointers hold because neither the
  // notes nor their vector lists change size while texts are queued.
  std::vector<std::vector<float>*> targets;
  auto flush = [&]() -> Result<void> {
    // Lets the closing flush succeed without calling the embedder when the last batch was already
    // sent or there were no chunks.
    if (texts.empty()) return {};
    auto vectors = embed(texts);
    if (!vectors) return fail(vectors.error());
    // Results are matched to targets by position, so a different count would leave no reliable
    // pairing.
    if (vectors->size() != texts.size())
      return fail(Error::provider("the embedder returned fewer vectors than texts"));
    for (size_t i = 0; i < texts.size(); ++i) *targets[i] = std::move((*vectors)[i]);
    texts.clear();
    targets.clear();
    return {};
  };
  for (PreparedNote& prepared : notes) {
    SyntheticNote& note = prepared.note;
    for (size_t c = 0; c < note.chunks.size(); ++c) {
      texts.push_back(
          ingestion::indexer::embedding_text({note.title, std::nullopt, note.chunks[c]}, limits));
      targets.push_back(&note.vectors[c]);
      // Batches run across note borders: 150 chunks are sent as 64, 64 and, by the flush after the
      // loop, 22.
      if (texts.size() == kBatch) {
        if (auto done = flush(); !done) return done;
      }
    }
  }
  return flush();
}

// The round's chunk ids and vectors, in note and chunk order.
struct RoundColumns {
  // Entry i of `ids` and entry i of `vectors` describe the same chunk; the stores receive the two
  // lists side by side.
  std::vector<std::string> ids;
  std::vector<std::vector<float>> vectors;
};

RoundColumns columns_of(const std::vector<PreparedNote>& notes) {
  RoundColumns columns;
  for (const auto& note : notes) {
    for (size_t i = 0; i < note.chunk_rows.size(); ++i) {
      columns.ids.push_back(note.chunk_rows[i].chunk_id);
      columns.vectors.push_back(note.note.vectors[i]);
    }
  }
  return columns;
}

// The writers of the stores; each runs on its own thread, one round at a time.
class StoreWriters {
 public:
  StoreWriters(const config::Config& config, bool write_files)
      : config_(config), write_files_(write_files) {}

  // Must succeed before write() or finish(), which use the optional members without checking them.
  // It stops at the first store that cannot be opened.
  Result<void> open() {
    auto pool = storage::sqlite::connect(config_.sqlite_path);
    if (!pool) return fail(pool.error());
    pool_.emplace(std::move(*pool));
    auto vectors = storage::vectors::VectorStore::open(config_.vector_table_path, kSyntheticDim);
    if (!vectors) return fail(vectors.error());
    vectors_.emplace(std::move(*vectors));
    auto bm25 = storage::text_index::Bm25Index::open_or_create(config_.text_index_path, true);
    if (!bm25) return fail(bm25.error());
    bm25_.emplace(std::move(*bm25));
    std::error_code ec;
    fs::create_directories(config_.vault_path, ec);
    if (ec) return fail(Error::io(config_.vault_path, ec));
    return {};
  }

  // Writes one round into every store at once; the first failure is returned.
  Result<void> write(const std::vector<PreparedNote>& notes, SyntheticKbReport& report) {
    // Built before the threads start, because the metadata and the vector writer both read it.
    const RoundColumns columns = columns_of(notes);
    // Declared outside the block below: the jthreads join at its closing brace, and the outcomes
    // may be read after that. Each writer sets its own outcome and its own report field, so they
    // need no lock.
    Result<void> metadata, text_index, vectors, files;
    {
      std::jthread a([&] {
        metadata = timed(report.metadata_seconds, [&] { return write_metadata(notes, columns); });
      });
      std::jthread b([&] {
        text_index = timed(report.text_index_seconds, [&] { return write_text_index(notes); });
      });
      std::jthread c([&] {
        vectors = timed(report.vector_seconds,
                        [&] { return vectors_->add_rows(columns.ids, columns.vectors); });
      });
      // The files are written on the calling thread while the other three writers run.
      files = timed(report.files_seconds, [&] { return write_note_files(notes); });
    }
    // "First" means first in this list, not in time. A failing writer does not stop the others, so
    // the remaining stores may already hold the round.
    for (auto* outcome : {&metadata, &text_index, &vectors, &files}) {
      if (!*outcome) return *outcome;
    }
    return {};
  }

  // Called once, after the last round. The full-text index is closed as an rvalue and must be
  // taken as used up, so no write() may follow.
  Result<std::string> finish(bool build_vector_index) {
    auto closed = std::move(*bm25_).close();
    if (!closed) return fail(closed.error());
    if (!build_vector_index) return std::string("not asked");
    // Counts the whole table, so rows from before this run also count towards the minimum for the
    // approximate index.
    auto rows = vectors_->count_rows();
    if (!rows) return fail(rows.error());
    return vectors_->ensure_ann_index(*rows, config_.vector_index_min_rows);
  }

 private:
  template <class Body>
  static Result<void> timed(double& seconds, Body&& body) {
    const auto start = Clock::now();
    Result<void> outcome = body();
    // Adds to the figure, as write() runs once per round. The writers overlap in time, so their
    // figures together can exceed the time that passed.
    seconds += seconds_since(start);
    return outcome;
  }

  // The order matters: the chunk rows must exist before embeddings are attached to them, and
  // chunks are marked as indexed only once their embeddings are stored. An error on the way leaves
  // the round's chunks unmarked by this call.
  Result<void> write_metadata(const std::vector<PreparedNote>& notes, const RoundColumns& columns) {
    for (const auto& note : notes) {
      auto written = storage::sqlite::write_document_with_chunks(
          *pool_, note.document, note.chunk_rows, storage::sqlite::OldChunks::Archive);
      if (!written) return fail(written.error());
    }
    auto stored = storage::sqlite::set_chunk_embeddings(*pool_, columns.ids, columns.vectors);
    if (!stored) return fail(stored.error());
    auto marked = storage::sqlite::mark_chunks_indexed(*pool_, columns.ids);
    if (!marked) return fail(marked.error());
    return {};
  }

  Result<void> write_text_index(const std::vector<PreparedNote>& notes) {
    for (const auto& note : notes) {
      for (const auto& chunk : note.chunk_rows) {
        auto added = bm25_->upsert({.chunk_id = chunk.chunk_id,
                                    .content = chunk.chunk_text,
                                    .title = note.note.title,
                                    .heading = {}});
        if (!added) return added;
      }
    }
    // One commit covers the round's chunks, rather than one per note.
    return bm25_->commit();
  }

  Result<void> write_note_files(const std::vector<PreparedNote>& notes) {
    if (!write_files_) return {};
    for (const auto& prepared : notes) {
      const SyntheticNote& note = prepared.note;
      const fs::path file = config_.vault_path / note.path;
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      if (ec) return fail(Error::io(file.parent_path(), ec));
      {
        // The inner block closes the stream before the time is set; a flush on a later close would
        // replace the chosen modification time.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << note.file_text();
        if (!out) return fail(Error::io(file, std::make_error_code(std::errc::io_error)));
      }
      // The stored size and time match the file, so an ingest of the vault skips it.
      const auto mtime =
          fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
              std::chrono::milliseconds(note.mtime_ms)));
      fs::last_write_time(file, mtime, ec);
      if (ec) return fail(Error::io(file, ec));
    }
    return {};
  }

  // Held by reference, so the caller's configuration must outlive the writers.
  const config::Config& config_;
  const bool write_files_;
  std::optional<storage::sqlite::DbPool> pool_;
  std::optional<storage::vectors::VectorStore> vectors_;
  std::optional<storage::text_index::Bm25Index> bm25_;
};

}  // namespace

SyntheticCorpus::SyntheticCorpus() {
  std::ifstream in(text::segmenter_dictionary_path());
  std::vector<std::pair<long, std::string>> entries;
  // Reads three fields separated by white space per entry. A file that cannot be opened yields no
  // entries and ends in the exception below.
  for (std::string word, freq, tag; in >> word >> freq >> tag;)
    entries.emplace_back(std::stol(freq), word);
  if (entries.size() < kVocabulary) {
    throw std::runtime_error("the segmenter dictionary has too few words for the corpus");
  }
  // Only the leading part needs sorting. The pairs compare by frequency, then by word, so words of
  // equal frequency still get a fixed rank.
  std::partial_sort(entries.begin(), entries.begin() + kVocabulary, entries.end(),
                    std::greater<>());
  double cumulative = 0;
  for (size_t rank = 0; rank < kVocabulary; ++rank) {
    words_.push_back(entries[rank].second);
    // If a word is listed more than once among the chosen entries, the later, less frequent rank
    // wins here.
    index_[words_.back()] = rank;
    // Running sums of 1/(rank + 1): 1, 1.5, 1.83 and so on. The width of each step is the word's
    // share, so rank 0 is drawn twice as often as rank 1.
    cumulative += 1.0 / static_cast<double>(rank + 1);
    weights_.push_back(cumulative);
  }
  // The seed is fixed and separate from the options' seed, so another corpus built from the same
  // dictionary has the same word vectors and its embeddings can be compared with stored ones.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  // One flat block, where the vector of rank r starts at r * kSyntheticDim.
  word_vectors_.resize(kVocabulary * kSyntheticDim);
  for (float& v : word_vectors_) v = normal(rng);
}

std::string SyntheticCorpus::text(std::mt19937& rng, size_t count,
                                  std::vector<size_t>& ranks) const {
  std::uniform_real_distribution<double> uniform(0.0, weights_.back());
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const double draw = uniform(rng);
    // Finds the first running sum above the draw: 0.7 gives rank 0, and 1.2, lying between 1 and
    // 1.5, gives rank 1.
    size_t rank = static_cast<size_t>(std::upper_bound(weights_.begin(), weights_.end(), draw) -
                                      weights_.begin());
    // Rounding can make a draw equal to the last sum, for which upper_bound returns the end, one
    // past the last rank.
    rank = std::min(rank, kVocabulary - 1);
    ranks.push_back(rank);
    out += words_[rank];
    // Takes a draw after every word, whether or not a comma follows, with a chance of about 1 in
    // 9.
    if (rng() % 9 == 0) out += "，";
  }
  return out;
}

std::vector<float> SyntheticCorpus::embed(std::span<const size_t> ranks) const {
  std::vector<float> sum(kSyntheticDim, 0.0f);
  // A repeated rank is added once per occurrence, so frequent words weigh more.
  for (size_t rank : ranks) {
    const float* v = &word_vectors_[rank * kSyntheticDim];
    for (size_t d = 0; d < kSyntheticDim; ++d) sum[d] += v[d];
  }
  double norm = 0.0;
  for (float x : sum) norm += static_cast<double>(x) * x;
  // Without ranks the sum stays zero and is returned as it is, which avoids dividing by zero.
  if (norm > 0)
    for (float& x : sum) x = static_cast<float>(x / std::sqrt(norm));
  return sum;
}

// The segmenter may cut a generated text at other places than the words it was joined from, so the
// result need not equal embed() of the drawn ranks. A text with no known word gives the zero
// vector.
std::vector<float> SyntheticCorpus::embed_text(std::string_view text) const {
  std::vector<size_t> ranks;
  for (const std::string_view word : retrieval::split_white_space(text::segment_words(text))) {
    if (auto rank = rank_of(word)) ranks.push_back(*rank);
  }
  return embed(ranks);
}

std::optional<size_t> SyntheticCorpus::rank_of(std::string_view word) const {
  auto it = index_.find(std::string(word));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Title T with chunks A and B becomes "# T", a blank line, A, a blank line, B and a final newline.
// The offsets in prepare() count on exactly this layout, so change both together.
std::string SyntheticNote::file_text() const {
  std::string out = "# " + title + "\n";
  for (const auto& chunk : chunks) out += "\n" + chunk + "\n";
  return out;
}

config::Config synthetic_kb_config(const config_store::AppPaths& paths, const fs::path& vault) {
  config::Config config;
  config.vault_path = vault;
  config.sqlite_path = paths.sqlite_path;
  config.vector_table_path = paths.vector_table_path;
  config.text_index_path = paths.text_index_path;
  config.model_cache_dir = paths.model_dir;
  config.embedding_dim = kSyntheticDim;
  return config;
}

std::string synthetic_note_path(size_t n) {
  // Spreads the notes over 50 folders: note 7 is notes/07/note-7.md and note 123 is
  // notes/23/note-123.md.
  return fmt::format("notes/{:02}/note-{}.md", n % 50, n);
}

Result<SyntheticKbReport> write_synthetic_kb(const config::Config& config,
                                             const SyntheticCorpus& corpus,
                                             const SyntheticKbOptions& options) {
  // Checked before the stores are opened, so a mismatch creates nothing on disk.
  if (config.embedding_dim != kSyntheticDim) {
    return fail(Error::config(
        fmt::format("synthetic vectors have {} dimensions but the configuration asks for {}",
                    kSyntheticDim, config.embedding_dim)));
  }
  const auto start = Clock::now();
  // hardware_concurrency() may return 0 when the count is unknown, which the clamp raises to 1. A
  // number given in the options is not capped.
  const unsigned threads =
      options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  auto tell = [&](std::string_view line) {
    if (options.progress) options.progress(line);
  };

  StoreWriters writers(config, options.write_note_files);
  if (auto opened = writers.open(); !opened) return fail(opened.error());

  // Holds just the counts, so planning the whole base up front costs little. With 0 chunks the
  // plan is empty and the loop is skipped, yet the stores are still opened and finished.
  const std::vector<size_t> plan = plan_notes(options.seed, options.chunks);
  const int64_t now = now_ms();
  SyntheticKbReport report;
  report.notes = plan.size();
  for (size_t first = 0; first < plan.size();) {
    // Takes whole notes until the round reaches kRoundChunks. The last note may overshoot, so a
    // round holds at most 8191 + 8 = 8199 chunks.
    size_t last = first, round_chunks = 0;
    while (last < plan.size() && round_chunks < kRoundChunks) round_chunks += plan[last++];

    const auto generating = Clock::now();
    // Sized beforehand so that each call below fills its own slot, with no lock and in note order
    // whichever thread runs it.
    std::vector<PreparedNote> notes(last - first);
    parallel_for(notes.size(), threads, [&](size_t i) {
      const size_t n = first + i;
      notes[i] = prepare(make_note(corpus, options.seed, n, plan[n], now), config);
    });
    report.generate_seconds += seconds_since(generating);
    if (options.embed) {
      const auto embedding = Clock::now();
      if (auto embedded = embed_chunks(notes, config, options.embed); !embedded)
        return fail(embedded.error());
      report.embed_seconds += seconds_since(embedding);
    }

    // A failure ends the run at once: rounds written earlier stay in the stores, and finish() is
    // not called.
    if (auto written = writers.write(notes, report); !written) return fail(written.error());
    report.chunks += round_chunks;
    tell(fmt::format("{} of {} chunks written ({:.0f} s)", report.chunks, options.chunks,
                     seconds_since(start)));
    first = last;
  }

  const auto indexing = Clock::now();
  auto finished = writers.finish(options.build_vector_index);
  if (!finished) return fail(finished.error());
  report.vector_index = std::move(*finished);
  // Includes the time to close the full-text index, which finish() does even when no vector index
  // is asked for.
  report.vector_index_seconds = seconds_since(indexing);
  report.total_seconds = seconds_since(start);
  tell(
      fmt::format("vector index: {} ({:.0f} s)", report.vector_index, report.vector_index_seconds));
  return report;
}

}  // namespace quillmere::bench
