/*
 * Turns a command name with its JSON arguments into a JSON reply text or an error.
 * `parse_command_args` makes the argument text an object, and `invoke_handler` looks the name up
 * in one static table and runs the handler with the arguments wrapped in a `WireArgs`. A handler
 * reads its arguments through the `ARG` macro, which returns the first refusal at once, then calls
 * the function that does the work. Most results go through `json_reply` or `null_reply`, so an
 * error keeps its own text on the way out. The application's state is reached through the
 * `AppHandle` passed to the handlers.
 */
#include "commands/dispatch.hpp"

#include <functional>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "app_status.hpp"
#include "commands/agent_panel.hpp"
#include "commands/app_info.hpp"
#include "commands/engine_commands.hpp"
#include "commands/open_policy.hpp"
#include "commands/reply_json.hpp"
#include "commands/sessions.hpp"
#include "commands/settings_commands.hpp"
#include "commands/updater.hpp"
#include "desktop_ask.hpp"
#include "engine_init.hpp"
#include "files/path_text.hpp"
#include "jobs.hpp"
#include "mcp/mcp_settings.hpp"
#include "text/unicode.hpp"

namespace quillmere::desktop::commands {
namespace fs = std::filesystem;

namespace {

// Reads a command's wire arguments by the dispatcher's rules; every refusal names the
// argument and the command.
class WireArgs {
 public:
  WireArgs(const std::string& command, const nlohmann::json& payload)
      : command_(command), payload_(payload) {}

  // The argument is required, and a JSON null does not count as missing: it is present and is
  // refused as the wrong type.
  Result<std::string> text(const char* key) const {
    const auto* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return wrong_type(key, *value, "a string");
    return value->get<std::string>();
  }
  // A text that names a file or folder: one without NUL or control characters.
  Result<std::string> path(const char* key) const {
    // The type check comes first, so a number is reported as a wrong type and a text with a
    // control character as a path fault, both under the same argument name.
    auto value = text(key);
    if (!value) return value;
    if (auto fault = files::path_text_fault("the path", *value))
      return fail_shown(invalid(key, *fault));
    return value;
  }
  // An absent key and an explicit null mean the same here: not given. An empty text is a given
  // value and is passed on as such.
  Result<std::optional<std::string>> optional_text(const char* key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrong_type(key, *value, "a string");
    return value->get<std::string>();
  }
  Result<std::optional<uint64_t>> optional_count(const char* key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<uint64_t>();
    // Parsed non-negative integers are held as unsigned; the second test accepts signed values
    // that are not below zero. So 5 passes, while -1 and 5.0 are refused.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
      return static_cast<uint64_t>(value->get<int64_t>());
    return wrong_type(key, *value, "a non-negative integer (u64)");
  }
  Result<std::optional<bool>> optional_switch(const char* key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<bool>();
    if (!value->is_boolean()) return wrong_type(key, *value, "a boolean");
    return value->get<bool>();
  }
  // A record read by its own reader; the reader's message is wrapped like a type error.
  template <class T>
  Result<T> record(const char* key,
                   const std::function<Result<T>(const nlohmann::json&)>& reader) const {
    // A null value is handed to the reader like any other, as just an absent key is refused here.
    // `T` has to be spelled out by the caller, since it cannot be deduced from a plain function
    // through `std::function`.
    const auto* value = find(key);
    if (!value) return missing(key);
    auto read = reader(*value);
    if (!read) return fail_shown(invalid(key, read.error().to_string()));
    return read;
  }

 private:
  // The pointer leads into the payload and lasts as long as that does. Null means the key is
  // absent or the payload is not an object; a key holding a JSON null gives a real pointer, which
  // lets the readers treat the two apart.
  const nlohmann::json* find(const char* key) const {
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
  }
  std::string invalid(const char* key, std::string_view why) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
  }
  // A missing `question` reads: invalid args `question` for command `ask`: command ask missing
  // required key question.
  std::unexpected<Error> missing(const char* key) const {
    return fail_shown(
        invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  // The type name is the JSON library's own, so an integer and a fraction are both called
  // "number", for example "invalid type: number, expected a boolean".
  std::unexpected<Error> wrong_type(const char* key, const nlohmann::json& value,
                                    std::string_view expected) const {
    return fail_shown(
        invalid(key, fmt::format("invalid type: {}, expected {}", value.type_name(), expected)));
  }

  // Both members are references, so a `WireArgs` must not outlive the command name and payload it
  // was built from. `invoke_handler` makes one for a single call, and a handler must not store it.
  const std::string& command_;
  const nlohmann::json& payload_;
};

// Unwraps an argument or returns its refusal from the enclosing command.
#define ARG(var, expr)                              \
  auto var##_read = (expr);                         \
  if (!var##_read) return fail(var##_read.error()); \
  auto var = std::move(*var##_read)

CommandReply json_reply(Result<Json> reply) {
  if (!reply) return fail(reply.error());
  return text::to_compact_json(*reply);
}

// For commands that have nothing to tell: success is the JSON text null, so the reply still
// parses.
CommandReply null_reply(Result<void> reply) {
  if (!reply) return fail(reply.error());
  return std::string("null");
}

// Worked out anew on each call, so a change of vault or data folder counts for the next link or
// path that is opened. The vault text is trimmed because the settings may hold it with spaces
// around it.
OpenRoots open_roots(const DesktopState& state) {
  const auto settings = state.settings();
  const auto resolved = config_store::resolve_paths(settings, state.paths);
  return {fs::path(std::string(text::trim(settings.vault_path))), resolved.data_dir,
          state.paths.config_dir};
}

Result<void> open_data_dir(AppHandle& app) {
  const auto data_dir =
      config_store::resolve_paths(app.state().settings(), app.state().paths).data_dir;
  std::error_code ec;
  // The folder is created first, so the command also works before any data has been written there.
  fs::create_directories(data_dir, ec);
  if (ec) return fail_shown("could not create the data folder: " + ec.message());
  if (auto opened = app.open_with_system(display_path(data_dir)); !opened)
    return fail(opened.error().prefixed("open failed: "));
  return {};
}

Result<void> open_source(AppHandle& app, const std::string& uri) {
  auto target = check_source_link(uri, open_roots(app.state()));
  if (!target) return fail(target.error());
  // The check yields either a link or a file path. The link is used when it is filled, otherwise
  // the path.
  auto opened = app.open_with_system(target->uri.empty() ? target->path.string() : target->uri);
  if (!opened) return fail(opened.error().prefixed("open failed: "));
  return {};
}

Result<void> reveal_path(AppHandle& app, const std::string& path) {
  // mcp.json exists only once the agent-server settings were first saved: until then its
  // folder is opened instead, so "open the config file's location" works on a fresh install.
  const fs::path& config_dir = app.state().paths.config_dir;
  std::error_code ec;
  // The shortcut applies just when the trimmed text names that exact file and the file is absent.
  // Any other path, and mcp.json once it exists, goes through `check_reveal_path` below.
  if (fs::path(std::string(text::trim(path))) == config_dir / mcp::settings::kSettingsFileName &&
      !fs::exists(config_dir / mcp::settings::kSettingsFileName, ec)) {
    fs::create_directories(config_dir, ec);
    if (ec) return fail_shown("could not create the config folder: " + ec.message());
    // What is opened is the application's own config folder, taken from the state and not from the
    // argument.
    if (auto opened = app.open_with_system(display_path(config_dir)); !opened)
      return fail(opened.error().prefixed("open failed: "));
    return {};
  }
  auto target = check_reveal_path(path, open_roots(app.state()));
  if (!target) return fail(target.error());
  if (auto shown = app.reveal_in_file_manager(*target); !shown)
    return fail(shown.error().prefixed("could not reveal the file: "));
  return {};
}

// There are three outcomes: an error when the dialog fails, JSON null when no folder was chosen,
// and otherwise the path as text. The page must treat null as "leave the setting as it is", not as
// a failure.
Result<Json> pick_folder(AppHandle& app, const std::string& title) {
  auto chosen = app.pick_folder(title);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return Json(nullptr);
  return Json(display_path(**chosen));
}

Result<Json> preflight(AppHandle& app, const std::string& vault_path) {
  const auto [dir, source] = resolve_model_dir(app.state(), app.state().settings());
  // The qualifier is needed: inside this function the bare name finds this two-argument wrapper
  // and hides the one declared in the header. The model counts as present for any source but
  // `Missing`.
  return commands::preflight(vault_path, {dir, to_string(source), source != ModelSource::Missing});
}

// The engine's database, or the text of why there is none.
Result<engine::DbPool> session_store(AppHandle& app) {
  // Can refuse for two reasons, in this order: there is no engine, or the engine has no database
  // pool. The session commands call it after reading their arguments.
  auto engine = app.state().engine();
  if (!engine) return fail(engine.error());
  auto pool = (*engine)->pool();
  if (!pool) return fail(pool.error());
  return std::move(*pool);
}

using Handler = std::function<CommandReply(AppHandle&, const WireArgs&)>;

// Built on first use and shared by `is_command` and `invoke_handler`, so a name accepted by the
// one can be run by the other. The transparent `std::less<>` allows a lookup by `string_view`
// without building a string.
const std::map<std::string, Handler, std::less<>>& command_table() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"ask",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // Arguments are read one by one, and the first bad one ends the command before `ask` is
         // called. Options that were not given stay empty rather than getting a value here, which
         // leaves their defaults to the code that answers the question.
         AskArgs ask_args;
         engine::AskRequest& request = ask_args.request;
         ARG(question, args.text("question"));
         request.question = std::move(question);
         ARG(view, args.optional_text("collection"));
         request.view = std::move(view);
         ARG(limit, args.optional_count("finalK"));
         request.options.limit = limit;
         ARG(prefer_opinion, args.optional_switch("preferOpinion"));
         request.options.prefer_opinion = prefer_opinion;
         ARG(time_decay, args.optional_switch("timeDecay"));
         request.options.time_decay = time_decay;
         ARG(session_id, args.optional_text("sessionId"));
         request.session_id = std::move(session_id);
         ARG(lang, args.optional_text("lang"));
         request.options.lang = std::move(lang);
         ARG(relaxed, args.optional_switch("relaxed"));
         // Unlike the switches above, this one is a plain flag in the request, so an absent
         // `relaxed` becomes false at this point.
         request.options.relaxed = relaxed.value_or(false);
         ARG(stream_id, args.optional_text("streamId"));
         ask_args.stream_id = std::move(stream_id);
         return ask(app, std::move(ask_args));
       }},
      {"ingest", [](AppHandle& app, const WireArgs&) { return json_reply(ingest(app)); }},
      {"reindex", [](AppHandle& app, const WireArgs&) { return json_reply(reindex(app)); }},
      {"doctor", [](AppHandle& app, const WireArgs&) { return json_reply(doctor(app)); }},
      {"collections", [](AppHandle&, const WireArgs&) { return json_reply(collections()); }},
      {"app_status",
       [](AppHandle& app, const WireArgs&) {
         // The explicit `Json` makes the value fit the `Result<Json>` parameter of `json_reply`.
         return json_reply(Json(to_json(status_snapshot(app.state()))));
       }},
      {"init_engine",
       [](AppHandle& app, const WireArgs&) -> CommandReply {
         auto status = reinit_engine(app);
         if (!status) return fail(status.error());
         return text::to_compact_json(to_json(*status));
       }},
      {"auto_ingest_status",
       [](AppHandle& app, const WireArgs&) { return json_reply(auto_ingest_status(app)); }},
      {"app_info",
       [](AppHandle& app, const WireArgs&) {
         return json_reply(
             app_info(app.state().paths, app.shell_version(), updater_settings().endpoint));
       }},
      {"preflight",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // A text with NUL or control characters is refused here as a bad argument, so it does not
         // reach the file system calls of the folder check.
         ARG(vault_path, args.path("vaultPath"));
         return json_reply(preflight(app, vault_path));
       }},
      {"get_settings",
       [](AppHandle& app, const WireArgs&) { return json_reply(get_settings(app)); }},
      {"save_settings",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // The settings reader's own message is wrapped with the argument and command name, as a
         // type error would be.
         ARG(settings, args.record<config_store::UserSettings>("settings", read_settings_argument));
         // The key and the password travel beside the settings record as optionals, so one that
         // was not sent stays distinct from one sent as an empty text.
         ARG(llm_api_key, args.optional_text("llmApiKey"));
         ARG(local_api_password, args.optional_text("localApiPassword"));
         return json_reply(
             save_settings(app, std::move(settings), llm_api_key, local_api_password));
       }},
      {"pick_vault",
       [](AppHandle& app, const WireArgs&) {
         return json_reply(pick_folder(app, "Choose the Obsidian vault root"));
       }},
      {"pick_data_dir",
       [](AppHandle& app, const WireArgs&) {
         return json_reply(pick_folder(app, "Choose the data folder (indexes and database)"));
       }},
      {"open_data_dir",
       [](AppHandle& app, const WireArgs&) { return null_reply(open_data_dir(app)); }},
      {"sessions_list",
       [](AppHandle& app, const WireArgs&) -> CommandReply {
         auto pool = session_store(app);
         if (!pool) return fail(pool.error());
         return json_reply(list_sessions(*pool));
       }},
      {"sessions_get",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // Read before the store is asked for, so a missing id is reported even when there is no
         // engine.
         ARG(session_id, args.text("sessionId"));
         auto pool = session_store(app);
         if (!pool) return fail(pool.error());
         return json_reply(get_session(*pool, session_id));
       }},
      {"sessions_create",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         ARG(title, args.optional_text("title"));
         ARG(collection, args.optional_text("collection"));
         // An unknown view is reported even without an engine.
         if (auto checked = check_session_collection(collection); !checked)
           return fail(checked.error());
         auto pool = session_store(app);
         if (!pool) return fail(pool.error());
         return json_reply(create_session(*pool, title, collection));
       }},
      {"sessions_delete",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         ARG(session_id, args.text("sessionId"));
         auto pool = session_store(app);
         if (!pool) return fail(pool.error());
         // Two layers of result: an error means the deletion itself failed, while the boolean is
         // passed on to the page as the JSON text true or false.
         auto deleted = delete_session(*pool, session_id);
         if (!deleted) return fail(deleted.error());
         return std::string(*deleted ? "true" : "false");
       }},
      {"open_source",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // Read as plain text because it may be a link rather than a path; `check_source_link`
         // judges it in `open_source`.
         ARG(uri, args.text("uri"));
         return null_reply(open_source(app, uri));
       }},
      {"reveal_path",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         ARG(path, args.path("path"));
         return null_reply(reveal_path(app, path));
       }},
      {"mcp_status",
       [](AppHandle& app, const WireArgs&) {
         // The config folder serves as the home of the agent server's files, here and in the three
         // agent commands below; they must use the same folder or the page would show settings
         // other than those it saves.
         return json_reply(
             read_mcp_status(app.state().paths.config_dir, app.state().settings().vault_path));
       }},
      {"save_mcp_settings",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         ARG(patch, args.record<McpSettingsPatch>("patch", read_mcp_settings_patch));
         // The vault path has no part in what is saved; it is needed because the reply is a full
         // status.
         return json_reply(save_mcp_settings(app.state().paths.config_dir, patch,
                                             app.state().settings().vault_path));
       }},
      {"mcp_client_config",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         ARG(client, args.text("client"));
         ARG(read_only, args.optional_switch("readOnly"));
         auto snippet = mcp_client_config(app.state().paths.config_dir, client, read_only);
         if (!snippet) return fail(snippet.error());
         // The snippet is JSON text meant for copying, so it is wrapped as a JSON string with its
         // quotes and line breaks escaped. Returned bare, the page would receive an object and
         // lose the layout.
         return text::to_compact_json(Json(*snippet));
       }},
      {"agent_activity",
       [](AppHandle& app, const WireArgs& args) -> CommandReply {
         // No range check is needed here: `agent_activity` brings the number between 1 and 500 and
         // picks 40 when none is given.
         ARG(limit, args.optional_count("limit"));
         return json_reply(agent_activity(app.state().paths.config_dir, limit));
       }},
      {"update_check", [](AppHandle&, const WireArgs&) { return json_reply(update_check()); }},
      {"update_install",
       [](AppHandle& app, const WireArgs&) -> CommandReply {
         // The progress callback is made from `app` for this one call, and the message that comes
         // back is sent as a JSON string.
         auto message = update_install(emit_progress(app));
         if (!message) return fail(message.error());
         return text::to_compact_json(Json(*message));
       }},
  };
  return table;
}

#undef ARG

}  // namespace

bool is_command(std::string_view name) {
  return command_table().contains(name);
}

// Empty text stands for "no arguments" and gives an empty object, so commands without parameters
// can be called bare. Parsing runs with exceptions off, which turns bad syntax into a discarded
// value; a valid list or a plain null is refused with the same message.
Result<nlohmann::json> parse_command_args(std::string_view command, std::string_view args_json) {
  if (args_json.empty()) return nlohmann::json::object();
  auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return fail_shown(fmt::format("invalid args for command {}: not a JSON object", command));
  return args;
}

// An empty optional means the name is unknown, which is different from a reply that holds an
// error. The caller can thus tell "no such command" from "the command failed".
std::optional<CommandReply> invoke_handler(AppHandle& app, const std::string& command,
                                           const nlohmann::json& args) {
  const auto& table = command_table();
  auto it = table.find(command);
  if (it == table.end()) return std::nullopt;
  // The temporary `WireArgs` refers to `command` and `args`, which both outlive this call, so the
  // handler has to finish its reading before it returns.
  return it->second(app, WireArgs(command, args));
}

}  // namespace quillmere::desktop::commands
