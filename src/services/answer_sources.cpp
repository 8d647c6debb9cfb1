/*
 * Converts source cards and reply records to compact JSON, singly or as arrays. Both record types
 * have an append_json overload that drives an ObjectWriter, and the single and array entry points
 * share these overloads, so a record has the same text in either place. The order of the calls is
 * the order of the keys in the output. SourceDto::from_hit prepares the reply record from a card
 * before it is written.
 */
#include "services/answer_sources.hpp"

#include "retrieval/distance_score.hpp"
#include "services/answer_json.hpp"

namespace quillmere::services {
namespace {

using json_text::ObjectWriter;

void append_json(std::string& out, const retrieval::SourceCard& card) {
  // The temporary writer lives until the semicolon, where its destructor adds the closing brace.
  ObjectWriter(out)
      .text("source_id", card.source_id)
      .text("chunk_id", card.chunk_id)
      .text("doc_id", card.doc_id)
      .text("source_title", card.source_title)
      .text("source_path", card.source_path)
      .text("source_uri", card.source_uri)
      .text("source_type", card.source_type)
      .text("knowledge_stage", card.knowledge_stage)
      .integer("importance", card.importance)
      .texts("tags", card.tags)
      .text("heading_path", card.heading_path)
      .text("doc_time", card.doc_time)
      .text("source_time", card.source_time)
      .text("chunk_text", card.chunk_text)
      .real("vector_distance", card.vector_distance)
      .real("bm25_score", card.bm25_score)
      .real("final_score", card.final_score);
}

void append_json(std::string& out, const SourceDto& dto) {
  // A named writer, because some members are conditional and the chain has to be broken; the
  // object closes when the function returns.
  ObjectWriter o(out);
  o.text("source_id", dto.source_id)
      .integer("citation_number", dto.citation_number)
      .text("chunk_id", dto.chunk_id)
      .text("doc_id", dto.doc_id)
      .text("source_title", dto.source_title)
      .text("source_path", dto.source_path);
  // The check leaves the whole member out. Passing the optional itself, as the card version does,
  // would write the key with null.
  if (dto.source_uri) o.text("source_uri", *dto.source_uri);
  o.text("source_type", dto.source_type)
      .text("knowledge_stage", dto.knowledge_stage)
      .integer("importance", dto.importance)
      .texts("tags", dto.tags);
  if (dto.heading_path) o.text("heading_path", *dto.heading_path);
  o.text("source_time", dto.source_time).text("create_time", dto.create_time);
  // Tests presence only: a score that is present but not finite still gets its key, with null as
  // the value.
  if (dto.one_minus_distance) o.real("similarity", dto.one_minus_distance);
  if (dto.vector_distance) o.real("vector_distance", dto.vector_distance);
  if (dto.bm25_score) o.real("bm25_score", dto.bm25_score);
  o.real("final_score", dto.final_score).text("chunk_text", dto.chunk_text);
  // The writer has no boolean method, so the literal is appended directly to the buffer that key
  // returns.
  if (dto.file_missing) o.key("file_missing") += "true";
}

template <class Record>
std::string array_json(std::span<const Record> records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    // The overload is chosen by Record. Its writer is gone when the call returns, so each object
    // is closed before the next comma.
    append_json(out, records[i]);
  }
  out += ']';
  return out;
}

}  // namespace

SourceDto SourceDto::from_hit(const retrieval::SourceCard& card,
                              std::optional<uint32_t> citation_number) {
  std::optional<float> score;
  // Computed only from a present distance, so a hit without one, such as a purely keyword match,
  // gets no score instead of a made-up value.
  if (card.vector_distance) score = retrieval::one_minus_distance(*card.vector_distance);
  // The card's doc_time is stored as create_time, and file_missing keeps its default of false for
  // the caller to set.
  return SourceDto{
      .source_id = card.source_id,
      .citation_number = citation_number,
      .chunk_id = card.chunk_id,
      .doc_id = card.doc_id,
      .source_title = card.source_title,
      .source_path = card.source_path,
      .source_uri = card.source_uri,
      .source_type = card.source_type,
      .knowledge_stage = card.knowledge_stage,
      .importance = card.importance,
      .tags = card.tags,
      .heading_path = card.heading_path,
      .source_time = card.source_time,
      .create_time = card.doc_time,
      .one_minus_distance = score,
      .vector_distance = card.vector_distance,
      .bm25_score = card.bm25_score,
      .final_score = card.final_score,
      .chunk_text = card.chunk_text,
  };
}

std::string to_json(const retrieval::SourceCard& card) {
  std::string out;
  // The closing brace is already in the string when this call returns, so the text is complete
  // before it is handed back.
  append_json(out, card);
  return out;
}

std::string to_json(const SourceDto& dto) {
  std::string out;
  append_json(out, dto);
  return out;
}

std::string sources_json(std::span<const retrieval::SourceCard> cards) {
  // Record is deduced from the span, so both overloads share the array layout and differ only in
  // how one element is written.
  return array_json(cards);
}
std::string sources_json(std::span<const SourceDto> dtos) {
  return array_json(dtos);
}

}  // namespace quillmere::services
