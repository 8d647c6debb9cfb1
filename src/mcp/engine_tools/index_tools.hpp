// The plain-text report of an ingest, as the ingest tool and the write tools show it.
#pragma once

#include <string>

#include "ingestion/ingest_report.hpp"

namespace quillmere::mcp::engine_tools {

// "ingest complete ({elapsed_ms} ms): scanned …", the index summary, the optional warnings
// and error lines, then the tip to confirm with search_kb (no line break after it).
// `elapsed_ms` is the caller's own measurement, not the report's.
std::string format_ingest_report(const ingestion::IngestReport& report,
                                 unsigned __int128 elapsed_ms);

}  // namespace quillmere::mcp::engine_tools
