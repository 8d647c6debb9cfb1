#include "mcp/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/files.hpp"
#include "mcp/args.hpp"
#include "mcp/message_batch.hpp"
#include "mcp/rpc.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string os_error_text(int error) {
  return std::strerror(error ? error : EIO);
}

// The version an `initialize` request's reply names.
std::optional<std::string> agreed_protocol_version(const Json& message, const Json& reply) {
  const Json* method = arg_member(message, "method");
  if (!method || *method != "initialize") return std::nullopt;
  const Json* result = arg_member(reply, "result");
  const Json* version = result ? arg_member(*result, "protocolVersion") : nullptr;
  if (!version || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

}  // namespace

std::FILE* claim_standard_output() {
  std::fflush(stdout);
  files::Fd protocol_fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    files::Fd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.get() >= 0) ::dup2(null_fd.get(), STDOUT_FILENO);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (protocol_fd.get() < 0) return nullptr;
  std::FILE* out = ::fdopen(protocol_fd.get(), "w");
  if (!out) return nullptr;
  protocol_fd.release();  // the stream closes it now
  std::setvbuf(out, nullptr, _IOFBF, 8192);
  return out;
}

std::optional<std::string> answer_line(const McpServer& server, StdioSession& session,
                                       std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  auto message = parse_json_value(line);
  if (!message)
    return text::to_compact_json(
        rpc_error_body(kParseError, "JSON parse failed: " + message.error()));
  TransportAnswer answer = answer_value(server, *message, session.protocol_version);
  if (answer.kind == TransportAnswer::Kind::Nothing) return std::nullopt;
  if (auto agreed = agreed_protocol_version(*message, answer.body))
    session.protocol_version = std::move(agreed);
  return text::to_compact_json(answer.body);
}

std::expected<void, std::string> serve_stdio(const McpServer& server, std::FILE* in,
                                             std::FILE* out) {
  char* raw = nullptr;
  size_t capacity = 0;
  std::expected<void, std::string> result;
  StdioSession session;
  while (true) {
    errno = 0;
    const ssize_t length = ::getline(&raw, &capacity, in);
    if (length < 0) {
      if (std::ferror(in))
        result = std::unexpected("could not read stdin: " + os_error_text(errno));
      break;
    }
    std::string_view line(raw, size_t(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto reply = text::utf8::is_valid(line)
                     ? answer_line(server, session, line)
                     : text::to_compact_json(rpc_error_body(kParseError, "message is not UTF-8"));
    if (!reply) continue;
    reply->push_back('\n');
    if (std::fwrite(reply->data(), 1, reply->size(), out) != reply->size() ||
        std::fflush(out) != 0) {
      result = std::unexpected(os_error_text(errno));
      break;
    }
  }
  std::free(raw);
  if (result) std::fflush(out);
  return result;
}

}  // namespace quillmere::mcp
