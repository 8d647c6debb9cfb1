/*
 * Runs one tool call from its JSON parameters to its JSON result. call_tool takes out the name and
 * arguments, and run_tool finds the tool in a fixed table, checks its gate and starts its runner.
 * A runner turns loose JSON into a typed argument struct and calls one backend operation. Failures
 * travel back as an error in ToolOutcome, so refused, unknown and failed calls all reach the same
 * audit step and become a result with "isError" set.
 */
#include "mcp/tool_call.hpp"

#include <chrono>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "calendar/calendar.hpp"
#include "engine/ask.hpp"
#include "engine/search.hpp"
#include "mcp/args.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

// What the backend must allow before a tool runs: nothing, writes_enabled() or
// maintenance_enabled(). run_tool does the checking.
enum class Gate { None, Writes, Maintenance };

// Every runner sees the call's cancel token; only the ask can stop early.
using Runner = std::function<ToolOutcome(ToolBackend&, const Json& args, const std::stop_token&)>;

struct ToolEntry {
  Gate gate;
  Runner run;
};

// What an audit line keeps of a text argument or a tool name.
constexpr size_t kAuditTextChars = 500;
// Hits of a search that names no limit.
constexpr uint64_t kDefaultSearchHits = 6;

std::string missing(std::string_view tool, std::string_view arg) {
  return std::string(tool) + " is missing \"" + std::string(arg) + "\"";
}

// Counts characters, not bytes, so multi-byte text is not cut inside a character. A text of 1200
// characters keeps its first 500, followed by "… (1200 characters)".
std::string clipped_for_audit(std::string_view text) {
  const size_t chars = text::utf8::char_count(text);
  if (chars <= kAuditTextChars) return std::string(text);
  return fmt::format("{}… ({} characters)", text::utf8::leading_chars(text, kAuditTextChars),
                     chars);
}

// Declares `var` as an optional and returns from the enclosing function when it is empty. It
// expects a variable named `args` in scope, and because it expands to two statements it cannot be
// the body of an unbraced if.
#define REQUIRE_ARG(var, tool, name) \
  auto var = arg_str(args, name);    \
  if (!var) return fail_shown(missing(tool, name))

// The engine's checks run before any work, with the agent server's lenience: a number of
// sources outside 1..20 is moved into it and an unknown view means all, while a question or
// query that is too long is refused as in the window.
ToolOutcome run_search(ToolBackend& b, const Json& args, const std::stop_token&) {
  REQUIRE_ARG(query, "search_kb", "query");
  SearchKbArgs a;
  // An alias into `a`, so whatever check_search adjusts below is what the backend receives.
  engine::SearchRequest& request = a.request;
  request.query = std::move(*query);
  request.retrieval.limit = arg_u64(args, "limit").value_or(kDefaultSearchHits);
  request.view = arg_view(args);
  request.retrieval.prefer_opinion = arg_bool(args, "prefer_opinion");
  request.retrieval.time_decay = arg_bool(args, "time_decay");
  request.retrieval.scope = arg_list(args, "scope");
  request.retrieval.tags = arg_list(args, "tags");
  // A mode that is missing or not a string is parsed as empty text; whatever the parser rejects
  // becomes Hybrid instead of an error.
  const Json* mode = arg_member(args, "mode");
  request.retrieval.mode =
      domain::parse_retrieval_mode(mode && mode->is_string() ? mode->get_ref<const std::string&>()
                                                             : std::string())
          .value_or(domain::RetrievalMode::Hybrid);
  request.retrieval.require = arg_list(args, "require");
  auto range = arg_date_range(args);
  // A bad date refuses the call, unlike a bad mode: dropping the filter would silently widen the
  // search.
  if (!range) return std::unexpected(range.error());
  request.retrieval.time_range = *range;
  // Missing gives 600, 9000 is cut to 4000, and 0 stays 0, which the tool's schema describes as
  // metadata only.
  a.snippet_chars = std::min<uint64_t>(arg_u64(args, "snippet_chars").value_or(600), 4000);
  if (auto checked = engine::check_search(request, engine::Lenience::Adjust); !checked)
    return fail_shown(checked.error().message());
  return b.search_kb(std::move(a));
}

ToolOutcome run_ask(ToolBackend& b, const Json& args, const std::stop_token& cancel) {
  REQUIRE_ARG(question, "ask_kb", "question");
  AskKbArgs a;
  a.question = std::move(*question);
  a.view = arg_view(args);
  a.options.cancel = cancel;
  // Stays an optional: with no limit given, no default is chosen here, unlike in run_search.
  a.options.limit = arg_u64(args, "limit");
  a.options.prefer_opinion = arg_bool(args, "prefer_opinion");
  a.options.time_decay = arg_bool(args, "time_decay");
  const Json* lang = arg_member(args, "lang");
  a.options.lang =
      opt_string(lang && lang->is_string() ? &lang->get_ref<const std::string&>() : nullptr);
  if (auto checked = engine::check_ask(a, engine::Lenience::Adjust); !checked)
    return fail_shown(checked.error().message());
  return b.ask_kb(std::move(a));
}

ToolOutcome run_read(ToolBackend& b, const Json& args, const std::stop_token&) {
  REQUIRE_ARG(path, "read_doc", "path");
  ReadDocArgs a;
  a.path = std::move(*path);
  // "max_chars" wins when both keys are present; "limit" is then ignored.
  const char* limit_key = arg_member(args, "max_chars") ? "max_chars" : "limit";
  a.limit = arg_u64_clamped(args, limit_key, 4000, 40000);
  a.offset = arg_u64(args, "offset").value_or(0);
  return b.read_doc(std::move(a));
}

ToolOutcome run_remember(ToolBackend& b, const Json& args, const std::stop_token&) {
  REQUIRE_ARG(text, "remember", "text");
  RememberArgs a;
  a.text = std::move(*text);
  // Tags that cannot be read as a list become an empty list, so the text is still passed on to be
  // remembered.
  a.tags = string_array(arg_member(args, "tags")).value_or(std::vector<std::string>{});
  return b.remember(std::move(a));
}

ToolOutcome run_append_note(ToolBackend& b, const Json& args, const std::stop_token&) {
  REQUIRE_ARG(path, "append_note", "path");
  REQUIRE_ARG(text, "append_note", "text");
  return b.append_note(AppendNoteArgs{std::move(*path), std::move(*text)});
}

ToolOutcome run_append_doc(ToolBackend& b, const Json& args, const std::stop_token&) {
  REQUIRE_ARG(path, "append_to_doc", "path");
  REQUIRE_ARG(text, "append_to_doc", "text");
  // Passed on as read; no comparison with the file's time happens here.
  return b.append_to_doc(AppendDocArgs{std::move(*path), std::move(*text),
                                       json_i64(arg_member(args, "expected_mtime_ms"))});
}

// Builds the runner shared by the archive, restore and forget tools, which differ only in the
// action and the name shown in errors. The lambda keeps the bare `tool` pointer, so it must
// outlive the table, as a string literal does.
Runner lifecycle(const char* tool, LifecycleAction action) {
  return [tool, action](ToolBackend& b, const Json& args, const std::stop_token&) -> ToolOutcome {
    REQUIRE_ARG(path, tool, "path");
    return b.set_lifecycle(action, *path);
  };
}

#undef REQUIRE_ARG

// Built on the first call, which C++ makes safe across threads, and only read afterwards. Its keys
// must match the names that tool_list.cpp announces: a tool listed there but absent here is
// answered with "unknown tool".
const std::map<std::string, ToolEntry, std::less<>>& dispatch_table() {
  static const std::map<std::string, ToolEntry, std::less<>> table = {
      {"search_kb", {Gate::None, run_search}},
      {"ask_kb", {Gate::None, run_ask}},
      {"read_doc", {Gate::None, run_read}},
      {"list_scope",
       {Gate::None,
        [](ToolBackend& b, const Json&, const std::stop_token&) { return b.list_scope(); }}},
      {"ingest_now",
       {Gate::None,
        [](ToolBackend& b, const Json&, const std::stop_token&) { return b.ingest_now(); }}},
      {"index_status",
       {Gate::None,
        [](ToolBackend& b, const Json&, const std::stop_token&) { return b.index_status(); }}},
      {"remember", {Gate::Writes, run_remember}},
      {"append_note", {Gate::Writes, run_append_note}},
      {"append_to_doc", {Gate::Writes, run_append_doc}},
      {"reindex",
       {Gate::Maintenance,
        [](ToolBackend& b, const Json&, const std::stop_token&) { return b.reindex(); }}},
      {"archive_doc", {Gate::Maintenance, lifecycle("archive_doc", LifecycleAction::Archive)}},
      {"restore_doc", {Gate::Maintenance, lifecycle("restore_doc", LifecycleAction::Restore)}},
      {"forget_doc", {Gate::Maintenance, lifecycle("forget_doc", LifecycleAction::Forget)}},
  };
  return table;
}

ToolOutcome run_tool(ToolBackend& backend, const std::string& name, const Json& args,
                     const std::stop_token& cancel) {
  const auto& table = dispatch_table();
  auto it = table.find(name);
  if (it == table.end()) return fail_shown("unknown tool: " + name);
  // The gates are asked on every call, so a client that names a tool left out of its list is still
  // refused.
  if (it->second.gate == Gate::Writes && !backend.writes_enabled())
    return fail_shown(write_disabled_message(backend.write_dir()));
  if (it->second.gate == Gate::Maintenance && !backend.maintenance_enabled())
    return fail_shown(maintenance_disabled_message());
  return it->second.run(backend, args, cancel);
}

// Keeps the first string found among query, question and path. An append is therefore recorded by
// its path without the appended text, and a remember call has an empty detail.
std::string audit_detail(const Json& args) {
  for (const char* key : {"query", "question", "path"}) {
    const Json* v = arg_member(args, key);
    if (v && v->is_string()) return clipped_for_audit(v->get_ref<const std::string&>());
  }
  return {};
}

}  // namespace

std::string write_disabled_message(std::string_view write_dir) {
  return "Write tools are disabled. If you really need the agent to write, set "
         "{\"allow_write\": true} in %APPDATA%\\quillmere\\mcp.json (current write dir: " +
         std::string(write_dir) + ") and restart this server.";
}

std::string maintenance_disabled_message() {
  return "Maintenance tools are disabled. If you really need to reindex or archive/delete a "
         "note, set {\"allow_maintenance\": true} in %APPDATA%\\quillmere\\mcp.json and restart "
         "this server.";
}

Json call_tool(ToolBackend& backend, const Json& params, const std::stop_token& cancel) {
  const Json* name_value = arg_member(params, "name");
  // A missing or non-string name becomes empty, which matches no table entry and so ends as an
  // unknown tool.
  const std::string name =
      name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
  const Json* args_value = arg_member(params, "arguments");
  const Json args = args_value ? *args_value : Json::object();
  const auto started = std::chrono::steady_clock::now();

  ToolOutcome outcome = run_tool(backend, name, args, cancel);

  AuditEntry entry;
  // The name comes from the client and may be of any length, so it is clipped like an argument.
  entry.tool = clipped_for_audit(name);
  entry.detail = audit_detail(args);
  entry.elapsed_ms = calendar::milliseconds_since(started);
  entry.ok = outcome.has_value();
  backend.audit(entry);

  Json result = Json::object();
  const std::string text = outcome ? outcome->text : outcome.error().to_string();
  result["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  result["isError"] = !outcome.has_value();
  // Added only on success and only when the backend supplied it; the text content is present
  // either way.
  if (outcome && outcome->structured) result["structuredContent"] = *outcome->structured;
  return result;
}

}  // namespace quillmere::mcp
