// The files the inbox will not convert: moving a refused document into `.inbox-failed` with
// its reason beside it, and sorting out what a pass leaves in `.inbox`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/inbox.hpp"
#include "inbox/inbox_files.hpp"

namespace quillmere::inbox {

// Moves a refused file into `.inbox-failed` and writes its reason beside it; fails with the
// Io error of the folder or the move.
Result<Refusal> move_aside(const fs::path& vault, const fs::path& source, std::string reason);

// Sorts what a pass leaves in `.inbox` into documents still to do and refusals; text notes
// (those that could not be moved) are in neither.
void sort_out_left(const std::vector<Found>& files, const fs::path& inbox, InboxReport& report);

}  // namespace quillmere::inbox
