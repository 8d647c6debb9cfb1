// The standard-stream transport: one JSON-RPC message per input line, one compact reply
// line per request.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "error.hpp"
#include "mcp/server.hpp"

namespace quillmere::mcp {

// What one stream remembers between lines: the protocol version its last `initialize`
// agreed on, which decides whether a batch is answered (mcp/message_batch).
struct StdioSession {
  std::optional<std::string> protocol_version;
};

// The reply line (without its line feed) for one input line, or nothing: blank lines and
// lines of byte-order marks are skipped, notifications get no reply, and a line that is
// not one JSON value gets the -32700 reply.
std::optional<std::string> answer_line(const McpServer& server, StdioSession& session,
                                       std::string_view line);

// Takes the process's standard output for protocol lines: returns a stream over a private
// copy of descriptor 1, and points descriptor 1 (where printf, std::cout and libraries
// write) at standard error, or at /dev/null when standard error is closed. Null when
// standard output is not open. Call once at start-up, before anything else writes.
std::FILE* claim_standard_output();

// A line longer than this is refused with one -32600 reply and skipped unread.
inline constexpr size_t kMaxLineBytes = 4 * 1024 * 1024;

// Serves until the input ends (success), then waits for the calls still queued. Calls are
// handled one after another, in the order of their lines, while the input is read on: a
// "ping" is answered at once, and "notifications/cancelled" stops the call it names (a
// cancelled call's reply is not sent). A line that is not UTF-8 gets the -32700 reply
// "message is not UTF-8" and the next line is read. Fails with "could not read stdin: ..."
// on a read failure, and with the output error's text when writing fails.
Result<void> serve_stdio(const McpServer& server, std::FILE* in, std::FILE* out);

}  // namespace quillmere::mcp
