/*
 * Tells notes from other files by the text after a name's last dot. The views handed out point
 * into the caller's string and must not outlive it.
 */
#include "domain/note_files.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace quillmere::domain {

std::optional<std::string_view> name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "notes." gives an empty extension, which matches no note.
  return name.substr(dot + 1);
}

bool is_note_extension(std::string_view extension) {
  const std::string lower = text::ascii_lowercase(extension);
  return std::find(kNoteExtensions.begin(), kNoteExtensions.end(), lower) != kNoteExtensions.end();
}

bool is_note_name(std::string_view name) {
  const auto extension = name_extension(name);
  return extension && is_note_extension(*extension);
}

std::string_view file_stem(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched after the folders are cut, so "a.b/c" gives "c"; ".md" gives an empty stem.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace quillmere::domain
