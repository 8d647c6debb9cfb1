/*
 * Converts between the text and bytes kept in columns and the values the program works with.
 * Enumeration words share one helper that turns an unknown word into an error. Tag text is tried
 * as a plain quoted array, then as general JSON, and is finally split at commas; each reader runs
 * only when the one before gives none. Vectors are built and taken apart byte by byte, so the
 * stored form does not depend on the machine's byte order.
 */
#include "storage/sqlite/codecs.hpp"
#include "text/compact_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <nlohmann/json.hpp>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::storage::sqlite {
namespace {

// Enum is deduced from the parser passed in; the column name serves only the error text.
template <class Enum>
Result<Enum> parse_column(std::string_view column, std::string_view stored,
                          std::optional<Enum> (*parse)(std::string_view)) {
  if (auto value = parse(stored)) return *value;
  return fail(Error::invalid(fmt::format("invalid value for {}: {}", column, stored)));
}

std::string_view strip_leading_hashes(std::string_view tag) {
  while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
  return tag;
}

std::string_view strip_ends(std::string_view s, std::string_view chars) {
  auto first = s.find_first_not_of(chars);
  // Empty text, or text made up only of `chars`, ends here; substr would otherwise throw for a
  // start past the end.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(chars);
  return s.substr(first, last - first + 1);
}

// Trims first, then removes hashes: " ##work " is added as "work", while "##" leaves nothing and
// is dropped.
void add_tag(std::string_view element, std::vector<std::string>& tags) {
  auto tag = strip_leading_hashes(text::trim(element));
  if (!tag.empty()) tags.emplace_back(tag);
}

// The tags of a compact array of plain strings (no escapes, no control characters, valid
// UTF-8), as tags_json writes them, read without a JSON parser; none for any other text.
std::optional<std::vector<std::string>> parse_plain_tag_array(std::string_view text) {
  // The length test comes first, so front and back are not called on empty text.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']' || !text::utf8::is_valid(text))
    return std::nullopt;
  std::vector<std::string> tags;
  std::string_view rest = text.substr(1, text.size() - 2);
  while (true) {
    // Also declines "[]", a trailing comma and a blank after a comma, as in ["a", "b"]; the JSON
    // parser then decides.
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view element = rest.substr(1, close - 1);
    // A backslash may have escaped the quote taken as the end, so the element could be cut short.
    // Where char is signed, bytes of multi-byte characters are negative, and c >= 0 lets them
    // through.
    if (std::ranges::any_of(element, [](char c) { return c == '\\' || (c >= 0 && c < 0x20); }))
      return std::nullopt;
    add_tag(element, tags);
    rest.remove_prefix(close + 1);
    if (rest.empty()) return tags;
    if (rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
  }
}

std::optional<std::vector<std::string>> parse_tag_array(std::string_view text) {
  if (auto plain = parse_plain_tag_array(text)) return plain;
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text yields a discarded value, which is not an array either.
  if (!json.is_array()) return std::nullopt;
  std::vector<std::string> tags;
  for (const auto& element : json) {
    // One element of another type rejects the whole array, and parse_tags then splits the raw
    // text: ["a",1] ends up as the tags a and 1.
    if (!element.is_string()) return std::nullopt;
    add_tag(element.get_ref<const std::string&>(), tags);
  }
  return tags;
}

std::vector<std::string> split_tag_list(std::string_view text) {
  std::vector<std::string> tags;
  std::string_view rest = strip_ends(text, "[]\"");
  while (true) {
    auto comma = rest.find(',');
    // Quotes go before hashes, since a hash may stand inside them: in work, "#home" the second
    // piece becomes #home and then home. Without a comma left, substr takes all the rest.
    auto piece = strip_leading_hashes(strip_ends(text::trim(rest.substr(0, comma)), "\""));
    if (!piece.empty()) tags.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return tags;
}

}  // namespace

Result<domain::IndexStatus> get_index_status(std::string_view stored) {
  return parse_column("index_status", stored, &domain::parse_index_status);
}

Result<domain::SourceType> get_source_type(std::string_view stored) {
  return parse_column("source_type", stored, &domain::parse_source_type);
}

Result<domain::KnowledgeStage> get_knowledge_stage(std::string_view stored) {
  return parse_column("knowledge_stage", stored, &domain::parse_knowledge_stage);
}

Result<domain::Lifecycle> get_lifecycle(std::string_view stored) {
  return parse_column("lifecycle", stored, &domain::parse_lifecycle);
}

std::vector<std::string> parse_tags(std::string_view text) {
  auto trimmed = text::trim(text);
  if (trimmed.empty() || trimmed == "[]") return {};
  if (auto tags = parse_tag_array(trimmed)) return std::move(*tags);
  return split_tag_list(trimmed);
}

std::string json_string_array(std::span<const std::string> texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& text : texts) array.push_back(text);
  return text::to_compact_json(array);
}

std::vector<std::string> parse_string_array(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> strings;
  if (!json.is_array()) return strings;
  for (const auto& element : json) {
    // Drops the strings already collected too: ["a",1] gives an empty list, not a partial one.
    if (!element.is_string()) return {};
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

std::string tags_json(std::span<const std::string> tags) {
  return json_string_array(tags);
}

std::vector<float> decode_embedding(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % 4 != 0) return {};
  std::vector<float> vector(bytes.size() / 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    const auto* b = bytes.data() + 4 * i;
    // Each byte is widened to unsigned 32 bits before the shift, because a plain byte would be
    // promoted to signed int. The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    auto bits = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

std::vector<float> decode_embedding_blob(Blob&& bytes) {
  // The local takes over the bytes, so they are released on return instead of staying with the
  // caller's object.
  Blob owned = std::move(bytes);
  return decode_embedding(owned);
}

Blob embedding_to_blob(std::span<const float> vector) {
  Blob bytes;
  bytes.reserve(vector.size() * 4);
  for (float value : vector) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
      // The cast keeps the lowest byte, so 1.0 is appended as 00 00 80 3F, the order
      // decode_embedding reads.
      bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
  }
  return bytes;
}

std::optional<Blob> get_embedding(const Row& row) {
  return row.blob_if_present("embedding");
}

}  // namespace quillmere::storage::sqlite
