/*
 * Answers one protocol message at a time. handle picks out id, method and params, dispatch runs
 * the method against the backend, and rpc_response wraps what comes back. Failures travel as the
 * RpcError side of MethodReply, so a method returns either kind with a plain return. No session
 * state is kept here, and dispatch does not ask whether initialize came first.
 */
#include "mcp/server.hpp"

#include <variant>

#include "mcp/args.hpp"
#include "mcp/prompts.hpp"
#include "mcp/resources.hpp"
#include "mcp/rpc.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tool_list.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;

// A method's result, or the JSON-RPC error that replaces it.
using MethodReply = std::variant<Json, RpcError>;

// File names on disk can hold bytes that are not UTF-8, which JSON text cannot carry. The result
// is for display only, as a replaced byte no longer names the file.
std::string shown(const fs::path& path) {
  return text::utf8::to_valid_lossy(path.native());
}

// `child` should be relative: joining an absolute path with "/" drops the vault part.
std::string joined(const fs::path& vault, std::string_view child) {
  return shown(vault / fs::path(std::string(child)));
}

// The text an agent receives on initialize. It is built from the backend's current switches and
// folders, so a change to what the tools may do needs a matching change here.
std::string instructions(const ToolBackend& b) {
  const fs::path& vault = b.vault();
  std::string write_status;
  // Read-only is tested first and so wins over enabled writes in what the agent is told.
  if (b.read_only())
    write_status =
        "Read-only mode: this server never writes the database or the index, so it can run "
        "alongside the desktop app.";
  else if (b.writes_enabled())
    write_status =
        "Write tools are enabled: remember creates notes in the inbox; append_note appends to "
        "existing inbox notes (never overwrites).";
  else
    write_status = "Write tools are disabled: reads plus ingest_now are available.";
  const std::string maintenance =
      b.maintenance_enabled()
          ? "Maintenance tools are enabled: reindex, archive_doc / restore_doc / forget_doc."
          : "";
  return "Local knowledge base (Quillmere; all data stays on this machine).\n"
         "vault: " +
         shown(vault) + "\n" + "Write target: " + joined(vault, b.write_dir()) +
         " (only here; never overwrites an existing note)\n" + "Inbox: " + joined(vault, ".inbox") +
         " is where the user drops files; the desktop app handles it automatically: md/txt are "
         "ingested directly; PDF/DOCX/PPTX/XLSX/CSV/HTML/EPUB are converted to md under "
         "notes/<category>/, and the originals are archived at " +
         joined(vault, ".inbox-archive") +
         " (kept, not indexed). Agents must not write into .inbox, and must not treat "
         ".inbox-archive as input.\n"
         "Indexed: .md/.markdown/.txt; other formats must go through .inbox first.\n"
         "Usage: list_scope for paths and size -> search_kb for evidence -> read_doc for the full "
         "text -> ask_kb for a written answer.\n"
         "When evidence=no_evidence do not invent an answer; try suggested_queries; if nothing "
         "matches, say so plainly.\n" +
         write_status + maintenance + "\n" +
         "Full contract (paths, writes, failures, budget, audit) at MCP resource: " +
         std::string(kGuideUri);
}

// A supported version is echoed and anything else, including a missing or non-string one, gets the
// latest: "2024-11-05" comes back as it is, "2023-01-01" is answered with "2025-06-18".
Json initialize(const ToolBackend& b, const Json& params) {
  std::string version(kLatestProtocolVersion);
  const Json* requested = arg_member(params, "protocolVersion");
  if (requested && requested->is_string() &&
      is_supported_protocol_version(requested->get_ref<const std::string&>()))
    version = requested->get<std::string>();
  // Announces that no change notices will come, so a client has to list again to see new entries.
  const Json not_changing = {{"listChanged", false}};
  return Json{{"capabilities",
               {{"prompts", not_changing},
                {"resources", {{"listChanged", false}, {"subscribe", false}}},
                {"tools", not_changing}}},
              {"instructions", instructions(b)},
              {"protocolVersion", version},
              {"serverInfo", {{"name", "quillmere"}, {"version", kServerVersion}}}};
}

MethodReply prompts_get(const Json& params) {
  const Json* name_value = arg_member(params, "name");
  const std::string name =
      name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
  const Json* args_value = arg_member(params, "arguments");
  // Missing arguments count as an empty object, so weekly-digest works without them.
  auto text = prompt_text(name, args_value ? *args_value : Json::object());
  if (!text) return RpcError{kInvalidParams, "unknown prompt: " + name};
  return Json{
      {"description", name},
      {"messages",
       Json::array({Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", *text}}}}})}};
}

// Method names are matched exactly, one after another. Only tools/call is given `cancel`; the
// other methods run to their end.
MethodReply dispatch(ToolBackend& b, const std::string& method, const Json& params,
                     const std::stop_token& cancel) {
  // An empty name also stands for a "method" that is absent or not a string, and is reported as an
  // invalid request rather than an unknown method.
  if (method.empty()) return RpcError{kInvalidRequest, "missing the method field"};
  if (method == "initialize") return initialize(b, params);
  if (method == "ping") return Json::object();
  if (method == "tools/list") {
    // The switches are asked for on each listing, not remembered from initialize.
    const bool writes = b.writes_enabled();
    const bool maintenance = b.maintenance_enabled();
    const bool read_only = b.read_only();
    return Json{{"tools", tool_list(writes, maintenance, read_only, b.write_dir())}};
  }
  if (method == "tools/call") return call_tool(b, params, cancel);
  if (method == "resources/list") return resources_list_result(b.vault(), params);
  if (method == "resources/templates/list") return resource_templates_result();
  if (method == "resources/read") {
    auto result = resources_read_result(b.vault(), params);
    // Whatever made the read fail, the client sees invalid params, and only the message tells the
    // cases apart.
    if (!result) return RpcError{kInvalidParams, result.error().to_string()};
    return std::move(*result);
  }
  if (method == "prompts/list") return Json{{"prompts", prompt_list()}};
  if (method == "prompts/get") return prompts_get(params);
  return RpcError{kMethodNotFound,
                  "unsupported method: " + method +
                      " (this server provides initialize / tools / resources / prompts / ping)"};
}

}  // namespace

// `params` is passed on in whatever type it came, so each method checks the members it uses.
std::optional<Json> McpServer::handle(const Json& message, std::stop_token cancel) const {
  std::optional<Json> id;
  std::string method;
  Json params = Json::object();
  if (message.is_object()) {
    if (auto it = message.find("id"); it != message.end()) id = *it;
    if (auto it = message.find("method"); it != message.end() && it->is_string())
      method = it->get<std::string>();
    if (auto it = message.find("params"); it != message.end()) params = *it;
  }
  // The client's notice that the handshake is over needs no work; dispatch would take it for an
  // unsupported method.
  if (method == "initialized" || method == "notifications/initialized") return std::nullopt;
  MethodReply outcome = dispatch(*backend_, method, params, cancel);
  // Tested only after dispatch, so a notification still has its effect and just its outcome is
  // dropped. An "id" that is present but null counts as an id and is answered.
  if (!id) return std::nullopt;
  return rpc_response(id, std::move(outcome));
}

}  // namespace quillmere::mcp
