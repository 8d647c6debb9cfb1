// The one door between the page and the program: every command the page invokes arrives
// here by name with its JSON arguments and is answered with a compact JSON reply or with
// one message text.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::desktop::commands {

struct CommandHost;  // commands/host.hpp: what the shell hands to the commands

// A command's answer: the compact JSON text of its reply (snake-case keys), or the message
// text that the page's call is rejected with.
using Reply = std::expected<std::string, std::string>;
using ReplyCallback = std::function<void(Reply)>;

// True for the 27 command names, compared exactly.
bool is_command(std::string_view name);

// Answers one invocation. `args_json` is the JSON text of the page's argument object with
// camel-case keys; text that is not a JSON object counts as an object without keys (commands
// that read an argument then refuse the call). Returns false without calling `reply` when
// `name` is not a command. `app_info`, `collections` and `mcp_client_config` are answered
// before the call returns; every other command runs through `host.spawn` and calls `reply`
// from there. `reply` is called exactly once for a handled name.
bool invoke_handler(const CommandHost& host, std::string_view name, std::string_view args_json,
                    ReplyCallback reply);

// The same command run to completion on the calling thread (test hosts, HTTP bridges);
// nothing when `name` is not a command.
std::optional<Reply> invoke_blocking(const CommandHost& host, std::string_view name,
                                     std::string_view args_json);

}  // namespace quillmere::desktop::commands
