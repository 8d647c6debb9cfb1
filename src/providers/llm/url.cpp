/*
 * Checks that a text is an absolute URL and extracts its scheme and host. parse_url cleans the
 * input, reads the scheme and cuts out the authority, which parse_host_and_port splits into host
 * and port. Hosts of special schemes are percent-decoded, converted to ASCII and, when the last
 * label is numeric, normalised as IPv4; other schemes get only a character check or the bracketed
 * IPv6 check. The first failing step ends the parse with an error that parse_url passes on.
 */
#include "providers/llm/url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "text/unicode.hpp"

namespace quillmere::providers::llm {
namespace {

std::unexpected<Error> invalid_url(std::string why) {
  return fail(Error::invalid(std::move(why)));
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The comparison is exact, so the scheme must already be in lower case, as parse_url makes it.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string preprocess(std::string_view input) {
  // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be trimmed as
  // blanks without the unsigned cast.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
  return c == 0 || c == '\t' || c == '\n' || c == '\r' ||
         kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than the check for opaque hosts, which lets '%' and most control characters pass. It
// runs on the decoded name, so "%2541", decoded once to "%41", still holds a '%' and is rejected.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the '%'; anything else is copied unchanged. In a final
    // "%4", i + 2 equals the size, so both characters stay as they are.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, 0x-hexadecimal or 0-octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" has nothing left here, and it counts as zero. A lone "0" never loses its
  // digit, because the octal branch needs two characters.
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (is_ascii_digit(c))
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Characters are read as hex digits first and then held against the radix, so "09" and "1f"
    // fail while "0x1f" gives 31.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The clamp keeps long digit strings from wrapping around: 2^40 * 16 + 15 still fits in 64
    // bits, and a clamped part fails both range checks in parse_ipv4.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // far beyond any valid part
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // Empty parts are kept, so "1.2." gives "1", "2" and "". At least one part always comes out,
    // which is why callers may use back() without a check.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the host's last label (ignoring one trailing empty label) is a number, which
// makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid_url("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return invalid_url("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Each part but the last stands for exactly one byte, whatever the number of parts.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return invalid_url("invalid IPv4 address");
  // The last part fills all the bytes the others leave. With two parts its limit is 2^24, so
  // "127.1" is accepted and becomes 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return invalid_url("invalid IPv4 address");
  uint64_t address = numbers.back();
  // The first part lands in the top byte, the second in the next: for "10.1.2" the sum is (10 <<
  // 24) + (1 << 16) + 2, which prints as 10.1.0.2.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Domain to ASCII (UTS #46, non-transitional, hyphen and length checks off).
Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return invalid_url("invalid international domain name");
  std::array<char, 1024> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // Closing before the result is examined releases the handle on the failure path as well.
  uidna_close(idna);
  // These flags are masked out below, so empty or overlong labels and unusual hyphens pass; any
  // other flag rejects the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A name that does not fit in out sets a failure status in ICU, so it is refused here and never
  // returned cut short.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length == 0)
    return invalid_url("invalid international domain name");
  return std::string(out.data(), static_cast<size_t>(length));
}

Result<std::string> parse_special_host(std::string_view input) {
  // The input must not be empty, since front() and back() are read unchecked. parse_host_and_port
  // refuses an empty special host, and parse_opaque_host returns early on one.
  if (input.front() == '[') {
    if (input.back() != ']') return invalid_url("invalid IPv6 address");
    std::string inner(input.substr(1, input.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1)
      return invalid_url("invalid IPv6 address");
    return std::string(input);
  }
  // Decoding comes first so that the later steps see the real characters: "%31.1" becomes "1.1",
  // is recognised as numeric and ends up as 1.0.0.1.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_char(c)) return invalid_url("invalid domain character");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (input.empty()) return std::string();
  if (input.front() == '[') return parse_special_host(input);
  // No decoding or ASCII conversion happens for these hosts, so escapes and non-ASCII bytes are
  // kept as written.
  for (unsigned char c : input)
    if (is_forbidden_host_char(c)) return invalid_url("invalid domain character");
  return std::string(input);
}

// Splits "host[:port]" and checks the port.
Result<std::string> parse_host_and_port(std::string_view authority, bool special) {
  // The last '@' ends the credentials, so any earlier one belongs to them: "a@b@host" leaves
  // "host".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return invalid_url("missing host after the credentials");
  }
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    // Colons inside brackets belong to the IPv6 address, so "[::1]:80" is split at the colon after
    // the bracket.
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos)
      return invalid_url("invalid port number");
    uint32_t value = 0;
    // Testing the limit after each digit keeps value from overflowing on long input. Leading zeros
    // are harmless, and an empty port, as in "host:", skips the loop and is accepted.
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return invalid_url("invalid port number");
    }
  }
  if (special && host.empty()) return invalid_url("empty host");
  return special ? parse_special_host(host) : parse_opaque_host(host);
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view raw) {
  // rest, authority and the other views point into this string, so it has to live until the
  // function returns.
  const std::string input = preprocess(raw);
  std::string_view rest = input;

  size_t scheme_end = 0;
  if (!rest.empty() && is_ascii_alpha(rest[0])) {
    scheme_end = 1;
    while (scheme_end < rest.size() &&
           (is_ascii_alpha(rest[scheme_end]) || is_ascii_digit(rest[scheme_end]) ||
            rest[scheme_end] == '+' || rest[scheme_end] == '-' || rest[scheme_end] == '.'))
      ++scheme_end;
  }
  // The colon must directly follow the scheme characters, so "example.com/v1" fails here.
  // "localhost:8080" does not: it yields the scheme "localhost" and returns below with an empty
  // host.
  if (scheme_end == 0 || scheme_end >= rest.size() || rest[scheme_end] != ':')
    return invalid_url("relative URL without a base (add a scheme such as https://)");

  ParsedUrl url;
  url.scheme = text::ascii_lowercase(rest.substr(0, scheme_end));
  rest.remove_prefix(scheme_end + 1);

  const bool special = is_special(url.scheme);
  if (url.scheme == "file") return url;  // the file host rules do not matter here
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return url;  // an opaque path
  }
  // For special schemes a backslash ends the authority just as a slash does. When no delimiter is
  // found, the rest of the text is the authority.
  std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
  auto host = parse_host_and_port(authority, special);
  if (!host) return fail(host.error());
  url.host = *host;
  return url;
}

}  // namespace quillmere::providers::llm
