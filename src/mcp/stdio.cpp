#include "mcp/stdio.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

std::optional<std::string> answer_line(const McpServer& server, std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  auto message = parse_json_value(line);
  if (!message)
    return text::to_compact_json(
        rpc_error_body(kParseError, "JSON parse failed: " + message.error()));
  auto reply = server.handle(*message);
  if (!reply) return std::nullopt;
  return text::to_compact_json(*reply);
}

std::expected<void, std::string> serve_stdio(const McpServer& server, std::FILE* in,
                                             std::FILE* out) {
  char* raw = nullptr;
  size_t capacity = 0;
  std::expected<void, std::string> result;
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
                     ? answer_line(server, line)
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
