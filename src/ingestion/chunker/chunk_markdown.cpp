/*
 * Cuts a Markdown body into chunks. Each section is divided into units, which are packed in order
 * up to the target size; the last units of a closed chunk may open the next one as overlap, but
 * never across sections. Small chunks are merged afterwards, and indexes are given last. Positions
 * count characters of the whole body, and chunk text is cut from the original bytes by those
 * positions.
 */
#include <algorithm>

#include "config/config.hpp"
#include "ingestion/char_index.hpp"
#include "ingestion/chunker/chunker.hpp"
#include "ingestion/chunker/sections.hpp"
#include "ingestion/chunker/units.hpp"
#include "text/unicode.hpp"

namespace quillmere::ingestion::chunker {
namespace {

ChunkDraft make_draft(const CharIndex& body, const std::optional<std::string>& heading_path,
                      size_t start, size_t end) {
  ChunkDraft draft;
  draft.chunk_text = std::string(body.slice(start, end));
  draft.heading_path = heading_path;
  draft.token_count = text::estimate_tokens(body.chars(start, end));
  draft.start_char = start;
  draft.end_char = end;
  return draft;
}

size_t token_sum(const std::vector<TextUnit>& units) {
  size_t sum = 0;
  for (const TextUnit& u : units) sum += u.tokens;
  return sum;
}

// The trailing units of a closed run that fit within the overlap, in their order.
std::vector<TextUnit> overlap_seed(const std::vector<TextUnit>& run, size_t overlap) {
  // Counts back from the end and stops at the first unit that does not fit, so the seed has no
  // gaps: units of 40, 30 and 20 tokens with an overlap of 60 give the last two, 50 tokens.
  size_t taken = 0, tokens = 0;
  while (taken < run.size() && tokens + run[run.size() - 1 - taken].tokens <= overlap) {
    tokens += run[run.size() - 1 - taken].tokens;
    ++taken;
  }
  return {run.end() - static_cast<std::ptrdiff_t>(taken), run.end()};
}

class Packer {
 public:
  Packer(const CharIndex& body, const ChunkingOptions& options, std::vector<ChunkDraft>& out)
      : body_(body), options_(options), out_(out) {
    // The overlap stays below the target, so a seed alone never fills a chunk. A target of 0 is
    // handled apart because 0 - 1 would wrap to a huge unsigned number.
    overlap_ = options.target_tokens == 0
                   ? 0
                   : std::min(options.overlap_tokens, options.target_tokens - 1);
  }

  void pack_section(const Section& section, const std::vector<TextUnit>& units) {
    std::vector<TextUnit> run;
    size_t sum = 0;
    for (const TextUnit& unit : units) {
      // An empty run takes its first unit whatever its size, so a unit above the target still gets
      // a chunk.
      if (!run.empty() && sum + unit.tokens > options_.target_tokens) {
        close(section, run);
        std::vector<TextUnit> seed = overlap_seed(run, overlap_);
        size_t seed_tokens = token_sum(seed);
        // The seed may carry the next chunk past the target but not past the maximum. With a
        // target of 100, a maximum of 120 and a seed of 30, a unit of 80 keeps the seed (110) and
        // one of 95 drops it (125).
        bool keep = seed_tokens < options_.target_tokens &&
                    seed_tokens + unit.tokens <= options_.max_tokens;
        run = keep ? std::move(seed) : std::vector<TextUnit>{};
        sum = keep ? seed_tokens : 0;
      }
      run.push_back(unit);
      sum += unit.tokens;
    }
    // A unit is pushed after every seed, so this last run is never a mere repeat of the overlap.
    if (!run.empty()) close(section, run);
  }

 private:
  void close(const Section& section, const std::vector<TextUnit>& run) {
    // The cut spans from the first unit to the last, so text lying between units is kept, and the
    // token count is estimated on that whole range instead of summed.
    size_t start = run.front().start, end = run.back().end;
    if (text::is_blank(body_.slice(start, end))) return;
    out_.push_back(make_draft(body_, section.heading_path, start, end));
  }

  const CharIndex& body_;
  const ChunkingOptions& options_;
  std::vector<ChunkDraft>& out_;
  size_t overlap_ = 0;
};

// A chunk below the minimum absorbs the following ones while both fit the maximum.
std::vector<ChunkDraft> merge_small(const CharIndex& body, std::vector<ChunkDraft> chunks,
                                    const ChunkingOptions& options) {
  std::vector<ChunkDraft> merged;
  for (ChunkDraft& chunk : chunks) {
    if (!merged.empty()) {
      ChunkDraft& last = merged.back();
      if (last.token_count < options.min_tokens &&
          last.token_count + chunk.token_count <= options.max_tokens) {
        // The range is cut anew from the body because neighbours may overlap, and joining their
        // texts would repeat the shared part. The first chunk's heading stays, even when the
        // absorbed chunk belongs to another section. A small chunk at the very end may remain
        // small, as nothing follows it.
        last = make_draft(body, last.heading_path, last.start_char, chunk.end_char);
        continue;
      }
    }
    merged.push_back(std::move(chunk));
  }
  return merged;
}

}  // namespace

ChunkingOptions ChunkingOptions::from_config(const config::Config& config) {
  // The values fill the fields by position, so their order must match the declaration of
  // `ChunkingOptions`.
  return {config.chunk_target_tokens, config.chunk_max_tokens, config.chunk_overlap_tokens,
          config.chunk_min_tokens, config.heading_max_chars};
}

std::vector<ChunkDraft> chunk_markdown(std::string_view body_text, const ChunkingOptions& options) {
  if (text::is_blank(body_text)) return {};
  CharIndex body(body_text);
  std::vector<ChunkDraft> chunks;
  Packer packer(body, options, chunks);
  for (const Section& section : split_sections(body, options.heading_max_chars)) {
    std::vector<TextUnit> units;
    section_units(body, section.start, section.end, options.max_tokens, units);
    packer.pack_section(section, units);
  }
  if (options.min_tokens > 0) chunks = merge_small(body, std::move(chunks), options);
  // Numbering waits until after the merge, so the indexes run from 0 without gaps.
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i].chunk_index = i;
  return chunks;
}

void split_by_token_budget(std::string_view text, size_t base_offset, size_t budget,
                           std::vector<TextUnit>& units) {
  CharIndex chars(text);
  split_chars_by_budget(chars.chars(), base_offset, budget, units);
}

}  // namespace quillmere::ingestion::chunker
