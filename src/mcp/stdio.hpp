// The standard-stream transport: one JSON-RPC message per input line, one compact reply
// line per request.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "mcp/server.hpp"

namespace quillmere::mcp {

// The reply line (without its line feed) for one input line, or nothing: blank lines and
// lines of byte-order marks are skipped, notifications get no reply, and a line that is
// not one JSON value gets the -32700 reply.
std::optional<std::string> answer_line(const McpServer& server, std::string_view line);

// Serves until the input ends (success); a line that is not UTF-8 gets the -32700 reply
// "message is not UTF-8" and the next line is read. Fails with "could not read stdin: ..."
// on a read failure, and with the output error's text when writing fails.
std::expected<void, std::string> serve_stdio(const McpServer& server, std::FILE* in,
                                             std::FILE* out);

}  // namespace quillmere::mcp
