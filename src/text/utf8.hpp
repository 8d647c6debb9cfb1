// UTF-8 decoding and encoding, shared by every module that counts characters or
// must turn arbitrary bytes into valid text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::text::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos`. An invalid sequence yields
// U+FFFD and advances past its maximal valid prefix (at least one byte).
char32_t next(std::string_view s, size_t& pos);

void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

bool is_valid(std::string_view s);
// Replaces each invalid sequence with U+FFFD (maximal-subpart rule).
std::string to_valid_lossy(std::string_view s);

// Number of scalar values (invalid sequences count as one each).
size_t char_count(std::string_view s);

// Byte offset of the `chars`-th scalar value, or s.size() when past the end.
size_t byte_offset_of_char(std::string_view s, size_t chars);

// The first `chars` scalar values of `s` (all of it when shorter).
std::string_view leading_chars(std::string_view s, size_t chars);

// The longest prefix of `s` of at most `bytes` bytes that does not end inside a multi-byte
// sequence (for names whose length the file system counts in bytes).
std::string_view leading_bytes(std::string_view s, size_t bytes);

}  // namespace quillmere::text::utf8
