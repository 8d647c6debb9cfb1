/*
 * Renders the ranked hits into one prompt text and a parallel list of source cards. Each hit
 * passes through build_context once: it gets a number from its position, is laid out as a block,
 * and is either appended together with its card or counted as omitted. Text and cards grow in the
 * same step, so a number quoted from the text finds its card.
 */
#include "retrieval/context.hpp"

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "config/config.hpp"
#include "text/token_estimate.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval {
namespace {

// The length is taken before trimming, so white space around a title counts toward the limit. The
// ellipsis comes on top of the limit, and a limit of 0 leaves the title line empty.
std::string clipped_title(std::string_view title, size_t title_chars) {
  if (title_chars == 0) return {};
  if (text::utf8::char_count(title) > title_chars)
    return std::string(text::leading_clusters(title, title_chars)) + "…";
  return std::string(text::trim(title));
}

std::string block(const SearchHit& hit, std::string_view source_id, size_t title_chars) {
  return fmt::format("[{}]\n标题：{}\n阶段：{}\n时间：{}\n章节：{}\n\n内容：\n{}\n\n", source_id,
                     clipped_title(hit.source_title, title_chars),
                     domain::to_string(hit.knowledge_stage), format_source_time(hit.doc_mtime_ms),
                     hit.heading_path.value_or("-"), text::trim(hit.chunk_text));
}

SourceCard card(const SearchHit& hit, std::string source_id) {
  return SourceCard{
      .source_id = std::move(source_id),
      .chunk_id = hit.chunk_id,
      .doc_id = hit.doc_id,
      .source_title = hit.source_title,
      .source_path = hit.source_path,
      .source_uri = hit.source_uri,
      .source_type = hit.source_type,
      .knowledge_stage = std::string(domain::to_string(hit.knowledge_stage)),
      .importance = hit.importance,
      .tags = hit.tags,
      .heading_path = hit.heading_path,
      .doc_time = format_source_time(hit.doc_mtime_ms),
      .source_time = calendar::format_rfc3339_seconds(hit.doc_mtime_ms),
      .chunk_text = hit.chunk_text,
      .vector_distance = hit.vector_distance,
      .bm25_score = hit.bm25_score,
      .final_score = hit.final_score,
  };
}

// Trims both ends, then measures from the start of `s` to the end of the trimmed view, which works
// because that view points into `s`. For "  ab \n" the offset is 2 and the size 2, so the first 4
// characters stay, leading spaces included.
std::string_view trim_end(std::string_view s) {
  std::string_view trimmed = text::trim(s);
  return s.substr(0, trimmed.empty() ? 0 : trimmed.data() - s.data() + trimmed.size());
}

}  // namespace

// Filled by position: both fields are size_t, so swapping them would still compile.
ContextOptions ContextOptions::from_config(const config::Config& config) {
  return ContextOptions{config.context_max_tokens, config.embed_title_chars};
}

EvidenceContext build_context(std::span<const SearchHit> hits, const ContextOptions& options) {
  EvidenceContext context;
  // The estimate of the text so far, kept as it grows instead of recounted for every block.
  text::TokenTally so_far;
  for (size_t i = 0; i < hits.size(); ++i) {
    std::string source_id = fmt::format("S{}", i + 1);
    std::string next = block(hits[i], source_id, options.title_chars);
    // Testing for empty text lets the first block in whatever its size. With a budget of 100 and
    // blocks of about 60, 50 and 30 tokens, the second is omitted (110) and the third still fits
    // (90), giving S1 and S3.
    if (options.max_tokens > 0 && !context.text.empty() &&
        so_far.tokens() + text::estimate_tokens(next) > options.max_tokens) {
      ++context.omitted;
      continue;
    }
    so_far.add(next);
    context.text += next;
    context.sources.push_back(card(hits[i], std::move(source_id)));
  }
  // Drops the blank lines that end the last block; the result is a prefix, so the resize only
  // shortens.
  context.text.resize(trim_end(context.text).size());
  return context;
}

std::string format_source_time(int64_t epoch_ms) {
  return calendar::format_date(epoch_ms);
}

}  // namespace quillmere::retrieval
