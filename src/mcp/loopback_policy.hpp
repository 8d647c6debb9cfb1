// Which requests the loopback transport serves: read from the request head as received, so
// that a web page in a browser on this machine cannot call the tools.
#pragma once

#include <optional>
#include <string_view>

namespace quillmere::mcp::http {

// A header's first value as it came on the wire: the bytes after the colon and the blanks
// that follow it, up to the line end (trailing blanks kept, an empty value kept), or
// nothing when the head has no such field. Names compare without ASCII case.
std::optional<std::string_view> raw_header_value(std::string_view head, std::string_view name);

// Only printable ASCII and tabs: a header value that can be compared as text.
bool printable_ascii(std::string_view s);

// No Origin header, or exactly http://127.0.0.1, http://localhost or http://[::1] with an
// optional port of one to five digits (ASCII case ignored). "null" and an empty value are
// refused: sandboxed frames and local files send "null", and the replies allow any origin
// to read them.
bool origin_allowed(std::optional<std::string_view> origin);
// A Host header of 127.0.0.1, localhost, [::1] or `listen_host` (the address the server
// listens on, as a Host names it: "127.0.0.2", "[::1]"), with an optional port (ASCII case
// ignored), so that a page whose name was rebound to this address cannot call the tools.
bool host_allowed(std::optional<std::string_view> host, std::string_view listen_host = {});

}  // namespace quillmere::mcp::http
