/*
 * Moves secrets between the credential store and the program, and turns stored bytes of differing
 * encodings into clean UTF-8. A read goes from the backend through decode_credential, which picks
 * an encoding, strips the ends and refuses what still holds NULs or control characters. A write
 * hands the bytes over as given, except that an empty secret becomes a delete. Backend failures
 * are turned into Config errors here, and the decoding errors name the problem and the secret's
 * kind but not its content.
 */
#include "config_store/credentials.hpp"

#include <string.h>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::config_store {
namespace {

// How the decoding messages name the secret and its repair.
struct SecretWording {
  // Both views refer to string literals, so the struct can be copied and returned freely.
  std::string_view subject;
  std::string_view resave;
};

SecretWording wording_for(std::string_view target) {
  if (target == kLocalApiPasswordTarget)
    return {"the local API password", "Re-save the password in Settings"};
  if (target == kLlmApiKeyTarget) return {"the API key", "Re-save the key in Settings -> Model"};
  return {"the credential", "Re-save it in Settings"};
}

Error decoding_error(const SecretWording& words, std::string_view problem) {
  return Error::config(
      fmt::format("could not read {} from the keyring: {}", words.subject, problem));
}

Error repairable_error(const SecretWording& words, std::string_view target,
                       std::string_view problem) {
  return decoding_error(words, fmt::format("{}. {}, or delete \"{}\" in the keyring (Secret "
                                           "Service; Seahorse shows it) and enter it again",
                                           problem, words.resave, target));
}

Result<std::string> utf16le_to_utf8(std::string_view bytes, const SecretWording& words) {
  if (bytes.size() % 2 != 0)
    return fail(decoding_error(words, "the stored value is not a valid UTF-16LE string"));
  // Reads the i-th 16-bit unit, low byte first. The casts to unsigned char prevent sign extension:
  // bytes E9 00 give 0x00E9, whereas a signed char would yield 0xFFE9.
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  std::string out;
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment below skips the low half, which would otherwise be refused as unpaired.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return fail(decoding_error(words, "the stored value is not valid UTF-16LE text"));
    }
    text::utf8::append(out, cp);
  }
  return out;
}

// Every byte at an odd position (the high byte of a unit) zero and some low byte not zero:
// ASCII-range text written as UTF-16LE without a byte-order mark.
bool looks_like_unmarked_utf16le(std::string_view b) {
  // The bytes 'k' 00 'e' 00 match. An empty value, or one of zero bytes only, does not, because no
  // low byte is set.
  if (b.size() % 2 != 0) return false;
  bool any_low = false;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (b[i + 1] != '\0') return false;
    any_low = any_low || b[i] != '\0';
  }
  return any_low;
}

// Covers C0, DEL and C1, so a tab or line break inside a secret is refused as well; at the ends,
// trimming comes first.
bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

Result<std::string> decode_utf16le(std::string_view bytes) {
  // No target is passed in, so error texts use the wording for the API key.
  return utf16le_to_utf8(bytes, wording_for(kLlmApiKeyTarget));
}

Result<std::string> decode_credential(std::string_view blob, std::string_view target) {
  if (blob.empty()) return std::string();
  const SecretWording words = wording_for(target);
  Result<std::string> decoded;
  // The order of these tests matters. Unmarked UTF-16LE must be tried before UTF-8, because 'k' 00
  // 'e' 00 is also valid UTF-8 and would then fail on its NULs. Bytes that are not valid UTF-8 get
  // a last try as UTF-16LE.
  if (blob.starts_with("\xFF\xFE"))
    decoded = utf16le_to_utf8(blob.substr(2), words);
  else if (looks_like_unmarked_utf16le(blob))
    decoded = utf16le_to_utf8(blob, words);
  else if (text::utf8::is_valid(blob))
    decoded = std::string(blob);
  else
    decoded = utf16le_to_utf8(blob, words);
  if (!decoded) return decoded;

  // `secret` is a view into `decoded`, which must stay alive and unchanged until the copy at the
  // end.
  std::string_view secret = *decoded;
  while (!secret.empty() && secret.back() == '\0') secret.remove_suffix(1);
  if (secret.find('\0') != std::string_view::npos)
    return fail(repairable_error(words, target, "the stored value contains NUL bytes"));
  secret = text::trim(secret);
  // `next` advances `pos` past the character it returns, hence the loop without an increment.
  for (size_t pos = 0; pos < secret.size();) {
    if (is_control(text::utf8::next(secret, pos)))
      return fail(repairable_error(words, target,
                                   "the stored value contains control characters (it may have "
                                   "been written as UTF-16 by another tool)"));
  }
  return std::string(secret);
}

Result<std::optional<std::string>> read_credential(std::string_view target,
                                                   CredentialBackend& store) {
  auto blob = store.read(target);
  if (!blob)
    return fail(
        Error::config("could not read the credential from the keyring: " + blob.error().message));
  // No credential is a success with nullopt, distinct from a stored empty value, which decodes to
  // an empty string.
  if (!*blob) return std::nullopt;
  auto secret = decode_credential(**blob, target);
  // Wiped before the result is examined, so both outcomes clear the raw bytes. Unlike a plain
  // memset, explicit_bzero is not optimized away when the buffer is not read again.
  explicit_bzero((*blob)->data(), (*blob)->size());
  if (!secret) return fail(secret.error());
  return std::optional<std::string>(std::move(*secret));
}

Result<void> write_credential(std::string_view target, std::string_view secret,
                              CredentialBackend& store) {
  if (secret.empty()) return delete_credential(target, store);
  // A private copy is needed because the caller's view is read-only and could not be wiped
  // afterwards.
  std::string buffer(secret);
  auto written = store.write(target, buffer);
  explicit_bzero(buffer.data(), buffer.size());
  if (!written)
    return fail(Error::config(fmt::format("keyring operation failed ({}): {}", written.error().call,
                                          written.error().message)));
  return {};
}

Result<void> delete_credential(std::string_view target, CredentialBackend& store) {
  auto removed = store.remove(target);
  if (!removed)
    return fail(Error::config("could not delete the credential from the keyring: " +
                              removed.error().message));
  return {};
}

}  // namespace quillmere::config_store
