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

// Runs one command on the calling thread (the shell calls it on a worker thread) and returns
// its reply: compact JSON text, or the message the page's call is rejected with. `args` is
// the page's argument object with camel-case keys; any other value counts as an object
// without keys, so commands that read an argument refuse the call. Nothing when `command`
// is not one of the 27 commands.
std::optional<CommandReply> invoke_handler(AppHandle& app, const std::string& command,
                                           const nlohmann::json& args);

}  // namespace quillmere::desktop::commands
