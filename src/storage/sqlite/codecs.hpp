// Encodings of column values: enumeration words, the tag list as JSON text, the
// embedding vector as little-endian bytes, and the one time-stamp format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.hpp"
#include "domain/enums.hpp"
#include "error.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

// Stored enumeration words. An unknown word fails with Invalid
// "invalid value for {column}: {value}", the value exactly as stored.
Result<domain::IndexStatus> get_index_status(std::string_view stored);
Result<domain::SourceType> get_source_type(std::string_view stored);
Result<domain::KnowledgeStage> get_knowledge_stage(std::string_view stored);
Result<domain::Lifecycle> get_lifecycle(std::string_view stored);

// Decodes the `tags` column: a JSON array of strings, or failing that a comma-separated
// list; blanks around tags and leading "#" are removed, empty tags dropped. Never fails.
std::vector<std::string> parse_tags(std::string_view text);
// The compact JSON array of the texts, unchanged and in order ("[]" when empty).
std::string json_string_array(std::span<const std::string> texts);
// The strings of a JSON array text; none for any other text or element.
std::vector<std::string> parse_string_array(std::string_view text);
// The `tags` column text of a tag list (json_string_array).
std::string tags_json(std::span<const std::string> tags);

// Little-endian 32-bit floats; a length of 0 or not a multiple of 4 gives an empty list.
std::vector<float> decode_embedding(std::span<const std::uint8_t> bytes);
std::vector<float> decode_embedding_blob(Blob&& bytes);
Blob embedding_to_blob(std::span<const float> vector);
// The `embedding` column as bytes; none when missing, NULL or not a BLOB.
std::optional<Blob> get_embedding(const Row& row);

// The text of every time-stamp column (see calendar::now_rfc3339).
using calendar::now_rfc3339;

}  // namespace quillmere::storage::sqlite
