/*
 * Decides from the raw request head whether Origin and Host name this machine. Both checks refuse
 * unprintable bytes, fold ASCII case and end in is_loopback_authority, so they agree on the form
 * of hosts and ports. They differ on a missing header: no Origin passes, no Host is refused.
 */
#include "mcp/loopback_policy.hpp"

#include <string>

#include "text/unicode.hpp"

namespace quillmere::mcp::http {
namespace {

// "127.0.0.1", "localhost" or "[::1]", then nothing or a port of one to five digits; the
// text must already be lower case.
bool is_loopback_authority(std::string_view rest) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view tail = rest.substr(host.size());
    if (tail.empty()) return true;
    // Anything but a colon after the name is refused, which keeps localhost.example.com from
    // passing as localhost.
    if (tail[0] != ':') return false;
    tail.remove_prefix(1);
    if (tail.empty() || tail.size() > 5) return false;
    for (char c : tail)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

bool is_loopback_origin(std::string_view origin) {
  const std::string lower = text::ascii_lowercase(origin);
  std::string_view rest = lower;
  if (!rest.starts_with("http://")) return false;
  rest.remove_prefix(7);
  return is_loopback_authority(rest);
}

}  // namespace

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::optional<std::string_view> raw_header_value(std::string_view head, std::string_view name) {
  size_t line_start = head.find("\r\n");  // past the request line
  while (line_start != std::string_view::npos) {
    line_start += 2;
    const size_t line_end = head.find("\r\n", line_start);
    // The blank line ends the fields; a last line without its line end is not read either.
    if (line_end == std::string_view::npos || line_end == line_start) break;
    const std::string_view line = head.substr(line_start, line_end - line_start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        text::ascii_lowercase(line.substr(0, colon)) == text::ascii_lowercase(name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return value;
    }
    // line_end points at this line's CR LF, and the top of the loop steps over those two bytes.
    line_start = line_end;
  }
  return std::nullopt;
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  return printable_ascii(*origin) && is_loopback_origin(*origin);
}

bool host_allowed(std::optional<std::string_view> host, std::string_view listen_host) {
  if (!host || !printable_ascii(*host)) return false;
  const std::string lower = text::ascii_lowercase(*host);
  if (is_loopback_authority(lower)) return true;
  if (listen_host.empty() || !std::string_view(lower).starts_with(listen_host)) return false;
  // The listening address itself, then nothing or a port, as for the fixed names.
  return is_loopback_authority("localhost" + lower.substr(listen_host.size()));
}

}  // namespace quillmere::mcp::http
