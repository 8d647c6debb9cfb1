// The folders a reindex deletes and recreates, and the guard that keeps a mistaken
// configuration from deleting anything else.
#pragma once

#include <filesystem>

#include "config/config.hpp"
#include "error.hpp"

namespace quillmere::engine {

// Refuses (Config error) a vector or index folder that is a filesystem root, the user's
// home folder, the application's home folder, the vault, or a folder holding the vault or
// the database.
Result<void> check_rebuild_folders(const config::Config& config);

}  // namespace quillmere::engine
