// The document fields derived from a note itself rather than its front matter: the
// display title, the link that opens the note in Obsidian, and the kind of source.
// Pure functions; the same note always gives the same values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enums.hpp"

namespace quillmere::ingestion::pipeline {

// The text of the first line among the body's first 40 that opens with 1 to 6 "#".
std::optional<std::string> first_heading(std::string_view body);

// The candidate stripped of emphasis marks, or nothing when it is empty, longer than
// `max_chars` characters or looks like code.
std::optional<std::string> clean_title_candidate(std::optional<std::string_view> candidate,
                                                 size_t max_chars);

// The last path segment without its last extension.
std::string file_stem(std::string_view rel_path);

// "obsidian://open?file=" and the percent-encoded path ("/" kept).
std::string obsidian_uri(std::string_view rel_path);

// From keywords anywhere in the lower-cased path, else note (md, markdown) or other.
domain::SourceType infer_source_type(std::string_view rel_path, std::string_view ext);

// The title the pipeline stores: the cleaned first heading, else the file stem.
std::string document_title(std::string_view body, std::string_view rel_path, size_t max_chars);

}  // namespace quillmere::ingestion::pipeline
