/*
 * Builds the JSON array that tells a client which tools exist, what arguments they take and, for
 * some, what they return. Small helpers make schema fragments, input_schema and output_schema
 * combine them into objects, and tool() wraps the result with a name, description and hints.
 * tool_list then picks the entries by its flags. Nothing is kept between calls. The list only
 * describes: the names, argument keys and defaults must agree with the runners in tool_call.cpp,
 * which do the actual checking.
 */
#include "mcp/tool_list.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace quillmere::mcp {
namespace {

// One argument of an input schema.
struct Arg {
  const char* name;
  Json schema;
};

// The type is JSON so that it can be one name or a list of names. typed("integer") gives {"type":
// "integer"}, and a null description adds no key at all.
Json typed(Json type, const char* description = nullptr) {
  Json s = {{"type", std::move(type)}};
  if (description) s["description"] = description;
  return s;
}

// Accepts either "rag" or ["rag", "notes"]. "items" constrains only arrays, so a plain string
// still passes the schema.
Json string_or_array(const char* description) {
  Json s = typed(Json::array({"string", "array"}), description);
  s["items"] = {{"type", "string"}};
  return s;
}

Json string_array_schema(const char* description = nullptr) {
  Json s = typed("array", description);
  // A braced list of pairs that start with strings becomes a JSON object, here {"type": "string"},
  // not a nested array.
  s["items"] = {{"type", "string"}};
  return s;
}

// Works on its own copy of the schema and returns it, so calls can be nested around typed(). The
// values keep the order given.
Json with_enum(Json schema, std::initializer_list<const char*> values) {
  schema["enum"] = Json::array();
  for (const char* v : values) schema["enum"].push_back(v);
  return schema;
}

// Closed to unknown keys through "additionalProperties", so a new argument read by a runner must
// be added here as well, or a client that validates its calls cannot send it.
Json input_schema(std::initializer_list<Arg> args, std::initializer_list<const char*> required) {
  Json s = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
  for (const Arg& a : args) s["properties"][a.name] = a.schema;
  // Without required arguments the key is left out: input_schema({}, {}) yields an object with
  // empty "properties" and no "required".
  if (required.size() > 0) s["required"] = Json::array();
  for (const char* r : required) s["required"].push_back(r);
  return s;
}

// Unlike the input form, this one leaves extra fields allowed and always writes "required", even
// as an empty array. A result can thus gain a field without breaking clients that validate it.
Json output_schema(std::initializer_list<Arg> props, std::initializer_list<const char*> required) {
  Json s = {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
  for (const Arg& p : props) s["properties"][p.name] = p.schema;
  for (const char* r : required) s["required"].push_back(r);
  return s;
}

// Optional parts appear only when given: a null title, a null output and a false `destructive`
// each add no key. The hints inform the client and restrict nothing; call_tool never looks at
// them.
Json tool(const char* name, const char* title, std::string description, Json input,
          bool read_only_hint, Json output = nullptr, bool destructive = false) {
  Json t = {{"name", name},
            {"description", std::move(description)},
            {"inputSchema", std::move(input)},
            {"annotations", {{"readOnlyHint", read_only_hint}}}};
  if (title) t["title"] = title;
  // Under MCP a declared output schema promises matching "structuredContent", so change it
  // together with what the backend returns for that tool.
  if (!output.is_null()) t["outputSchema"] = std::move(output);
  if (destructive) t["annotations"]["destructiveHint"] = true;
  return t;
}

// For a field that may be present but hold null: nullable("integer") gives {"type": ["integer",
// "null"]}. This differs from leaving the field out of "required", which lets it be absent.
Json nullable(const char* type) {
  return typed(Json::array({type, "null"}));
}

// Shared by search_kb and ask_kb so that both offer the same views. A null description is allowed
// and simply omitted.
Json view_schema(const char* description) {
  return with_enum(typed("string", description),
                   {"all", "my_opinion_lib", "material_lib", "timeline_lib", "archive_lib"});
}

Json search_kb() {
  // The defaults named in these descriptions are plain text. The 6 hits and 600 characters are set
  // in tool_call.cpp, by kDefaultSearchHits and run_search, and must be changed in both places.
  Json input = input_schema(
      {{"query",
        typed("string",
              "Search question (use natural wording; do not copy a sentence from the notes)")},
       {"limit", typed("integer", "Number of hits, 1-20, default 6")},
       {"view", view_schema("Retrieval view, default all")},
       {"scope", string_or_array("Only notes under these path prefixes, e.g. notes/papers")},
       {"tags",
        string_or_array("Hard tag filter (AND; hierarchical tags: rag matches rag/advanced)")},
       {"mode",
        with_enum(typed("string", "Recall mode: hybrid (default) / semantic only / keyword only"),
                  {"hybrid", "semantic", "keyword"})},
       {"require", string_or_array("Exact terms that must appear (BM25 Must)")},
       {"since", typed("string", "Start date, e.g. 2026-01-01 (by document mtime)")},
       {"until", typed("string", "End date, inclusive")},
       {"snippet_chars",
        typed("integer", "Characters per snippet, 0 = metadata only, default 600")},
       {"prefer_opinion", typed("boolean", "Prefer the user's own opinions (soft boost)")},
       {"time_decay", typed("boolean", "Prefer newer notes")}},
      {"query"});
  // Has no "required" list, so the schema lets a hit omit any field. The heading and the line and
  // character positions may also be null.
  Json hit = {{"type", "object"},
              {"properties",
               {{"rank", typed("integer")},
                {"chunk_id", typed("string")},
                {"doc_id", typed("string")},
                {"path", typed("string")},
                {"title", typed("string")},
                {"heading", nullable("string")},
                {"stage", typed("string")},
                {"line_start", nullable("integer")},
                {"line_end", nullable("integer")},
                {"char_start", nullable("integer")},
                {"scores", typed("object")},
                {"tags", string_array_schema()},
                {"text", typed("string")}}}};
  // Only query, evidence and hits are promised; a client must cope without the others,
  // suggested_queries included.
  Json output = output_schema(
      {{"query", typed("string")},
       {"mode", typed("string")},
       {"view", typed("string")},
       {"scope", string_array_schema()},
       {"tags", string_array_schema()},
       {"evidence", with_enum(typed("string"), {"found", "weak_evidence", "no_evidence"})},
       {"counts", typed("object")},
       {"hits", {{"type", "array"}, {"items", hit}}},
       {"suggested_queries", string_array_schema()}},
      {"query", "evidence", "hits"});
  return tool("search_kb", "Search the knowledge base",
              "Hybrid search (vector + BM25 + RRF) over this personal knowledge base. Returns hits "
              "with chunk_id, path, and line numbers. Indexed content: md/txt in the vault plus md "
              "converted from .inbox (PDF/DOCX etc.). Good for questions like \"have I written "
              "about X\". When there is no evidence it returns suggested_queries; try another "
              "wording instead of inventing an answer.",
              std::move(input), true, std::move(output));
}

Json ask_kb() {
  // Only the question is required. "lang" is limited to three values here, while run_ask passes on
  // whatever string it gets for the engine's check.
  Json input = input_schema(
      {{"question", typed("string", "The question to ask")},
       {"view", view_schema(nullptr)},
       {"limit", typed("integer", "Number of sources given to the LLM, 1-12")},
       {"lang", with_enum(typed("string",
                                "Answer language: auto (infer from the question), en, or zh "
                                "(default auto)"),
                          {"auto", "en", "zh"})},
       {"prefer_opinion", typed("boolean")},
       {"time_decay", typed("boolean")}},
      {"question"});
  // No output schema is declared, so clients are promised only the text content.
  return tool("ask_kb", nullptr,
              "Ask the knowledge base and get an answer (retrieval + LLM + citation validation). "
              "Degrades to retrieval-only when no LLM is configured.",
              std::move(input), true);
}

Json read_doc() {
  // The 4000 and 40000 repeat the numbers in run_read. "max_chars" and "limit" are both listed
  // because unknown keys are refused by the schema; run_read prefers "max_chars" when both arrive.
  Json input = input_schema(
      {{"path", typed("string", "Path relative to the vault, e.g. chats/xxx.md")},
       {"offset", typed("integer", "Start character offset (0 = beginning)")},
       {"limit", typed("integer", "Maximum characters to return, default 4000, max 40000")},
       {"max_chars", typed("integer", "Alias for limit (backwards compatible)")}},
      {"path"});
  // next_offset is what a client sends back as "offset": 10000 characters read 4000 at a time take
  // three calls, at 0, 4000 and 8000. mtime_ms is the value to hand to append_to_doc as
  // expected_mtime_ms; it may be null and is not promised.
  Json output = output_schema({{"path", typed("string")},
                               {"mtime_ms", nullable("integer")},
                               {"total_chars", typed("integer")},
                               {"offset", typed("integer")},
                               {"returned_chars", typed("integer")},
                               {"next_offset", nullable("integer")},
                               {"truncated", typed("boolean")},
                               {"text", typed("string")}},
                              {"path", "total_chars", "offset", "text"});
  return tool("read_doc", "Read a note",
              "Read the body of a note (relative paths inside the vault only). Supports "
              "offset/limit continuation; the previous chunk reports the next offset.",
              std::move(input), true, std::move(output));
}

Json list_scope() {
  // Only the vault and the two counts are promised; llm_model may also be null.
  Json output = output_schema({{"vault", typed("string")},
                               {"documents", typed("integer")},
                               {"chunks", typed("integer")},
                               {"indexed", typed("integer")},
                               {"pending", typed("integer")},
                               {"errors", typed("integer")},
                               {"index_version", typed("string")},
                               {"embedding_model", typed("string")},
                               {"embedding_dim", typed("integer")},
                               {"llm_model", nullable("string")},
                               {"mode", typed("object")},
                               {"tools", string_array_schema()}},
                              {"vault", "documents", "chunks"});
  return tool("list_scope", nullptr,
              "Knowledge base overview: documents/chunks, index version, source mix. Use it to "
              "decide whether a question is worth searching.",
              input_schema({}, {}), true, std::move(output));
}

// The entry for a tool whose single argument is a required path, matching the runners that
// lifecycle() builds. The final false marks it as not read-only, and no destructive hint is set.
Json path_only(const char* tool_name, const char* path_description, const char* description) {
  return tool(tool_name, nullptr, description,
              input_schema({{"path", typed("string", path_description)}}, {"path"}), false);
}

void append_maintenance(Json& list) {
  // The null output is spelled out only to reach the last parameter. This is the one tool listed
  // with the destructive hint.
  list.push_back(tool(
      "reindex", nullptr,
      "Rebuild all derived indexes: reset state, delete the vectors/text_index folders, re-embed "
      "every chunk. **Very expensive (minutes to tens of minutes) and retrieval is unavailable "
      "during the rebuild**; only call it when the user explicitly asks. Use ingest_now for "
      "everyday new notes.",
      input_schema({}, {}), false, nullptr, true));
  list.push_back(path_only("archive_doc", "Path relative to the vault root, e.g. notes/old.md",
                           "Archive a note: it disappears from all retrieval views (visible only "
                           "in the archive view) and can be restored with restore_doc. The source "
                           "file is untouched."));
  list.push_back(path_only("restore_doc", "Path relative to the vault root",
                           "Restore an archived or forgotten note (only chunks matching the "
                           "current content are restored; historical versions stay archived)."));
  list.push_back(path_only("forget_doc", "Path relative to the vault root",
                           "Make a note disappear from the knowledge base: mark it deleted so no "
                           "view can retrieve it (data is kept for audit and restore_doc can undo "
                           "it). The source file is untouched."));
}

// Puts the current write directory into the descriptions, so the agent sees where it may write
// before its first call. The text is fixed when the list is built.
void append_writes(Json& list, std::string_view write_dir) {
  // Copied into a std::string because the + used below does not join a string_view with other
  // text.
  const std::string dir(write_dir);
  // With a write directory of "inbox" this reads `inbox/`, backticks included.
  const std::string quoted = "`" + dir + "/`";
  list.push_back(
      tool("remember", nullptr,
           "Write your (the agent's) conclusion into the user's knowledge base inbox " + quoted +
               ". The filename is generated from the timestamp; **existing notes are never "
               "overwritten**. Use it to save the conclusion of this discussion. Stored as raw "
               "material (never attributed to the user as their own opinion).",
           input_schema({{"text", typed("string", "What to remember (markdown allowed)")},
                         {"tags", string_array_schema("Optional tags")}},
                        {"text"}),
           false));
  // Kept in a named string because typed() takes a C string. typed() copies the text into the
  // JSON, so nothing points here after the return.
  const std::string note_path =
      "Relative path inside " + quoted + ", e.g. " + dir + "/2026-10-05-183012.md";
  list.push_back(tool("append_note", nullptr,
                      "Append to the end of an **existing** note inside " + quoted +
                          " (cannot touch files outside the inbox and cannot create one).",
                      input_schema({{"path", typed("string", note_path.c_str())},
                                    {"text", typed("string", "What to append")}},
                                   {"path", "text"}),
                      false));
  // expected_mtime_ms is deliberately absent from the required list: run_append_doc accepts a call
  // without it, and the description asks the agent to send it for conflict detection.
  list.push_back(tool(
      "append_to_doc", "Append to an existing note",
      "Append to an **existing** note in the vault (" + dir +
          "/ is always writable; other locations must be listed in mcp.json write_allow_paths). "
          "Call read_doc first to get expected_mtime_ms: the append is rejected if the file "
          "changed after you read it, protecting what the user just wrote.",
      input_schema(
          {{"path", typed("string", "Path relative to the vault root, e.g. notes/note.md")},
           {"text", typed("string", "What to append (markdown allowed)")},
           {"expected_mtime_ms",
            typed("integer",
                  "Optional: file mtime (ms) from read_doc, used for conflict detection")}},
          {"path", "text"}),
      false));
}

}  // namespace

// The flags work independently: `read_only` drops ingest_now and nothing else, so a caller wanting
// a list without writers must also pass false for the other two. The list runs from 5 tools, with
// read_only set and both groups off, to 13 with everything on, one for each entry of the dispatch
// table.
Json tool_list(bool writes_enabled, bool maintenance_enabled, bool read_only,
               std::string_view write_dir) {
  Json list = Json::array();
  list.push_back(search_kb());
  list.push_back(ask_kb());
  list.push_back(read_doc());
  list.push_back(list_scope());
  if (!read_only)
    list.push_back(tool("ingest_now", nullptr,
                        "Ingest new/changed notes in the vault and update the index (never edits "
                        "note bodies). Scans the vault only; binaries in .inbox are converted by "
                        "the desktop app (or run quillmere inbox --apply).",
                        input_schema({}, {}), false));
  list.push_back(tool("index_status", nullptr,
                      "Index status: documents/chunks, pending, failed, last ingest time. Use it "
                      "after writing or ingesting.",
                      input_schema({}, {}), true));
  // These two flags should carry the same values as the backend's maintenance_enabled() and
  // writes_enabled(), which run_tool asks; otherwise a listed tool is refused when called.
  if (maintenance_enabled) append_maintenance(list);
  if (writes_enabled) append_writes(list, write_dir);
  return list;
}

}  // namespace quillmere::mcp
