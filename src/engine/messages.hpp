// The engine's fixed user-visible texts.
#pragma once

#include <string_view>

namespace quillmere::engine {

// Sent through rebuilding_error, marked busy, whenever an operation finds the engine without its
// parts.
inline constexpr std::string_view kRebuildingMessage =
    "the engine is rebuilding its index; please try again in a moment";
inline constexpr std::string_view kReadOnlyIngestMessage =
    "this is a read-only engine: it does not write the database or the index. To ingest, set "
    "read_only=false in mcp.json and restart this service";
inline constexpr std::string_view kReadOnlyReindexMessage =
    "this is a read-only engine: it cannot rebuild the index. Do it from the desktop app or the "
    "CLI";
// Also the answer to a restore, because set_lifecycle checks for read-only before it looks at the
// action.
inline constexpr std::string_view kReadOnlyLifecycleMessage =
    "this is a read-only engine: it cannot archive or delete notes. Use the desktop app or the "
    "CLI";
inline constexpr std::string_view kIngestRunningMessage =
    "an ingest is already running; only one ingestion writer is allowed";
// Returned as a busy error before the reindex takes a lock or touches a store.
inline constexpr std::string_view kReindexDuringIngestMessage =
    "an ingest is running; cannot reindex at the same time (single writer)";
// Covers a call that succeeded but brought back an empty list.
inline constexpr std::string_view kNoVectorsMessage = "embedding returned no vectors";

}  // namespace quillmere::engine
