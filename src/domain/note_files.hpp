// Which files of a vault are notes, by name: the scan, the watcher, the inbox and the agent
// server's resources all ask here, so that they never disagree.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmere::domain {

inline constexpr std::array<std::string_view, 3> kNoteExtensions{"md", "markdown", "txt"};

// The text after the last "." of a file name, unless that dot is its first character
// (".md" has none).
std::optional<std::string_view> name_extension(std::string_view name);

// True for an extension (without the dot) of kNoteExtensions, ASCII letter case ignored.
bool is_note_extension(std::string_view extension);

// True when the name's extension is a note's.
bool is_note_name(std::string_view name);

// The file name of a "/"-separated path, cut before its last "." (the whole name when it
// has none).
std::string_view file_stem(std::string_view path);

}  // namespace quillmere::domain
