// What the page may hand to the system's opener. Links and paths come from notes and
// answers, so only what a source can be is let through: `obsidian:` links, and files or
// folders inside the vault, the data folder or the home folder (plain paths, vault-relative
// paths or `file:` URIs). Anything else is refused before anything is launched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quillmere::desktop::commands {

// The folders whose contents may be opened or revealed.
struct OpenRoots {
  std::filesystem::path vault;
  std::filesystem::path data_dir;
  std::filesystem::path home;
};

// What to hand to the opener: a link, or a local path.
struct OpenTarget {
  std::string uri;             // set for a link
  std::filesystem::path path;  // set for a local file or folder
};

// `open_source`: the trimmed text must be non-empty ("this source has no link to open"); a
// refusal is "open failed: refused: ..." saying what may be opened.
Result<OpenTarget> check_source_link(std::string_view uri, const OpenRoots& roots);

// `reveal_path`: a relative path is taken inside the vault. Fails with "file does not
// exist: {trimmed}" when nothing is there, or with "could not reveal the file: refused: ..."
// for a path outside the roots.
Result<std::filesystem::path> check_reveal_path(std::string_view path, const OpenRoots& roots);

}  // namespace quillmere::desktop::commands
