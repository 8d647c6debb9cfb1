// The one door between the page and the program: every command the page invokes arrives
// here by name with its JSON arguments and is answered with a compact JSON reply or with
// one message text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace quillmere::desktop::commands {

// True for the 27 command names, compared exactly.
bool is_command(std::string_view name);

// The page's argument text as the command's argument object: empty text is an object without
// keys; anything that is not a JSON object (lone surrogates included, which JSON text cannot
// carry) refuses the call with the message the page sees.
Result<nlohmann::json> parse_command_args(std::string_view command, std::string_view args_json);

// Runs one command on the calling thread (the shell calls it on a worker thread) and returns
// its reply: compact JSON text, or the message the page's call is rejected with. `args` is
// the page's argument object with camel-case keys; any other value counts as an object
// without keys, so commands that read an argument refuse the call. Nothing when `command`
// is not one of the 27 commands.
std::optional<CommandReply> invoke_handler(AppHandle& app, const std::string& command,
                                           const nlohmann::json& args);

}  // namespace quillmere::desktop::commands
