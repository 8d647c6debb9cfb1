#include "ingestion/ingest_report.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::ingestion {

nlohmann::ordered_json to_json(const IngestReport& report) {
  const auto& p = report.pipeline;
  const auto& i = report.index;
  constexpr auto kMaxMillis = std::numeric_limits<uint64_t>::max();
  nlohmann::ordered_json json;
  json["scanned"] = p.scanned;
  json["created"] = p.created;
  json["replaced"] = p.replaced;
  json["skipped"] = p.skipped;
  json["archived"] = p.archived;
  json["chunks_written"] = p.chunks_written;
  json["fm_warnings"] = p.fm_warnings;
  json["errors"] = p.errors;
  json["indexed"] = i.indexed;
  json["failed"] = i.failed;
  json["vector_rows"] = i.vector_rows;
  json["bm25_docs"] = i.bm25_docs;
  json["elapsed_ms"] = static_cast<uint64_t>(std::min<unsigned __int128>(i.elapsed_ms, kMaxMillis));
  return json;
}

}  // namespace quillmere::ingestion
