// The locks an ingest or a reindex holds while it writes a data folder's indexes.
//
// The data folder's writer lock lies beside the full-text index folder, not inside it, so a
// reindex can delete and recreate the index folder while it keeps other processes out.
// Every engine writer takes it before the index's own writer lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error.hpp"
#include "files/folder_lock.hpp"

namespace quillmere::engine {

using files::LockFailure;

// "<index folder>.writer.lock" in the index folder's parent.
std::filesystem::path data_folder_lock_file(const std::filesystem::path& text_index_path);

// Takes the lock file's exclusive lock, retrying while another holder keeps it; any other
// failure ends at once. Creates the file's folder when missing.
std::expected<files::FolderLock, LockFailure> acquire_writer_lock(
    const std::filesystem::path& lock_file, files::LockRetry retry = {});

// The error of a writer that could not start: the lock text only when the cause was a lock
// held elsewhere, else a text that names the real failure. `operation` is "ingest" or
// "reindex".
Error writer_unavailable(std::string_view operation, bool lock_busy, const std::string& cause);

}  // namespace quillmere::engine
