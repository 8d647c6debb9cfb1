/*
 * Flattens the pipeline's and the indexer's reports into one JSON object, whose keys keep the
 * order of the assignments.
 */
#include "ingestion/ingest_report.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::ingestion {

nlohmann::ordered_json to_json(const IngestReport& report) {
  const auto& p = report.pipeline;
  const auto& i = report.index;
  nlohmann::ordered_json json;
  json["scanned"] = p.scanned;
  json["created"] = p.created;
  json["replaced"] = p.replaced;
  json["skipped"] = p.skipped;
  json["archived"] = p.archived;
  json["chunks_written"] = p.chunks_written;
  json["fm_warnings"] = p.fm_warnings;
  // The indexer's error texts are left out; its failed chunks appear only as the count under
  // "failed".
  json["errors"] = p.errors;
  json["indexed"] = i.indexed;
  json["failed"] = i.failed;
  json["vector_rows"] = i.vector_rows;
  json["bm25_docs"] = i.bm25_docs;
  json["elapsed_ms"] = calendar::saturated_count(i.elapsed_ms);
  return json;
}

}  // namespace quillmere::ingestion
