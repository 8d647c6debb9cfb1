// The interface through which the protocol side reaches the knowledge-base tools, and
// the records that cross it. Tool operations block until their outcome is known and may
// run concurrently (the HTTP transport serves requests in parallel); the implementation
// serialises whatever needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.hpp"
#include "domain/enums.hpp"
#include "engine/ask.hpp"
#include "engine/lifecycle.hpp"
#include "engine/search.hpp"
#include "error.hpp"
#include "mcp/json_text.hpp"
#include "retrieval/planner/plan.hpp"

namespace quillmere::mcp {

struct ToolOutput {
  std::string text;
  std::optional<Json> structured;  // sent as "structuredContent" when present
};

// Success, or the failure whose display text (`Error::to_string()`) the agent is shown in a
// result marked as an error: the core's own text, or the server's wording of it.
using ToolOutcome = Result<ToolOutput>;

// Milliseconds since the epoch, both ends inclusive.
using retrieval::TimeRange;

// The engine's search request as the tool call read and checked it, and how much of each
// hit's text the reply shows.
struct SearchKbArgs {
  engine::SearchRequest request;
  uint64_t snippet_chars = 600;
};

// The engine's question as the tool call read and checked it; its cancel token stops when
// the client cancels the call.
using AskKbArgs = engine::AskRequest;

struct ReadDocArgs {
  std::string path;
  uint64_t offset = 0;
  uint64_t limit = 4000;
};

struct RememberArgs {
  std::string text;
  std::vector<std::string> tags;
};

struct AppendNoteArgs {
  std::string path;
  std::string text;
};

struct AppendDocArgs {
  std::string path;
  std::string text;
  std::optional<int64_t> expected_mtime_ms;
};

using engine::LifecycleAction;

// One audit line per tools/call.
struct AuditEntry {
  std::string tool;
  std::string detail;
  calendar::Milliseconds elapsed_ms{0};
  bool ok = false;

  // {"at", "detail", "elapsed_ms", "ok", "tool"}; `at` is the local time text.
  Json to_json(const std::string& at) const;
};

class ToolBackend {
 public:
  virtual ~ToolBackend() = default;

  virtual ToolOutcome search_kb(SearchKbArgs args) = 0;
  virtual ToolOutcome ask_kb(AskKbArgs args) = 0;
  virtual ToolOutcome read_doc(ReadDocArgs args) = 0;
  virtual ToolOutcome list_scope() = 0;
  virtual ToolOutcome ingest_now() = 0;
  virtual ToolOutcome index_status() = 0;
  virtual ToolOutcome remember(RememberArgs args) = 0;
  virtual ToolOutcome append_note(AppendNoteArgs args) = 0;
  virtual ToolOutcome append_to_doc(AppendDocArgs args) = 0;
  // Never fails the call; swallows its own failures.
  virtual void audit(const AuditEntry& entry) = 0;
  virtual ToolOutcome reindex() = 0;
  virtual ToolOutcome set_lifecycle(LifecycleAction action, const std::string& path) = 0;

  // Both false on a read-only server.
  virtual bool writes_enabled() const = 0;
  virtual bool maintenance_enabled() const = 0;
  virtual bool read_only() const = 0;
  // The validated write folder, vault-relative, e.g. "_inbox_mcp".
  virtual const std::string& write_dir() const = 0;
  virtual const std::filesystem::path& vault() const = 0;
};

}  // namespace quillmere::mcp
