/*
 * Parses minisign public keys and checks signature files against them. Both inputs may come as
 * plain text or wrapped once more in base64; file_text settles which, lines_of splits the result,
 * and base64_decode unpacks the binary lines. verify then goes from cheap checks to costly ones:
 * layout, algorithm, key identifier, signature over the data, and last the global signature over
 * the trusted comment. It succeeds only when all of them pass.
 */
#include "commands/minisign.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quillmere::desktop::commands::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The static makes the initialisation run once, even with several threads calling. sodium_init
  // returns 0 the first time, 1 if it was already done and -1 on failure, hence the test for at
  // least 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four base64 characters give at most three bytes, so a buffer as long as the text is large
  // enough; it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  // No characters are ignored and no end pointer is passed, so a space, a line break or trailing
  // text makes the whole decode fail. Callers trim first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into text, so the string behind it must outlive them. A final newline adds
  // no empty line, but blank lines in between are kept, so positions stay fixed: "a\r\n\nb" gives
  // "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The text of a minisign file given as itself or as its base64.
std::optional<std::string> file_text(std::string_view given) {
  const std::string_view trimmed = text::trim(given);
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  auto decoded = base64_decode(trimmed);
  if (decoded && text::trim(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string out;
  // Bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line = text::trim(text);
  // A bare key line is not a minisign file, so file_text returns nothing and the line itself is
  // decoded below.
  std::optional<std::string> file = file_text(text);
  if (file) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return fail_shown("the public key file has no key line");
    line = text::trim(lines[1]);
  }
  auto raw = base64_decode(line);
  // 42 bytes are 2 for the algorithm, 8 for the key identifier and 32 for the Ed25519 key.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return fail_shown("the public key is not a minisign Ed25519 key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<void> verify(std::string_view data, std::string_view signature, const PublicKey& key) {
  if (!sodium_ready()) return fail_shown("libsodium could not be initialised");
  auto file = file_text(signature);
  if (!file) return fail_shown("the signature is not a minisign signature");
  auto lines = lines_of(*file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
    return fail_shown("the signature is not a minisign signature");
  auto signature_line = base64_decode(text::trim(lines[1]));
  auto global = base64_decode(text::trim(lines[3]));
  // 74 bytes are 2 for the algorithm, 8 for the key identifier and 64 for the signature; the
  // global signature is a bare 64 bytes.
  if (!signature_line || signature_line->size() != 74 || !global || global->size() != 64)
    return fail_shown("the signature is not a minisign signature");
  const std::string algorithm = signature_line->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return fail_shown("unsupported signature algorithm " + algorithm);
  std::array<std::uint8_t, 8> key_id{};
  std::copy(signature_line->begin() + 2, signature_line->begin() + 10, key_id.begin());
  // Comparing identifiers first lets a package signed with another key be reported as such, rather
  // than as a mismatch with the data.
  if (key_id != key.key_id)
    return fail_shown("the package was signed with key " + key_id_text(key_id) +
                      ", not with the trusted key " + key_id_text(key.key_id));
  const auto* sig = reinterpret_cast<const unsigned char*>(signature_line->data() + 10);

  int verified;
  if (algorithm == "ED") {
    // The maximum size is 64 bytes, the BLAKE2b-512 length that the "ED" form signs. A shorter
    // hash would make every such signature fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), key.key.data());
  }
  if (verified != 0) return fail_shown("the signature does not match the package");

  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix. This ties the comment to this one signature, so a comment taken from another file
  // fails. The line is not trimmed here, because spaces at its end are part of what was signed.
  std::string signed_comment(signature_line->substr(10, 64));
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail_shown("the trusted comment of the signature does not verify");
  return {};
}

}  // namespace quillmere::desktop::commands::minisign
