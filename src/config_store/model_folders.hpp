// Where the embedding model's cache may lie besides the data folder's own model folder: the
// folders shipped with the installation, and for the agent server the program folders an
// installer may have used. Each list is in search order; a folder need not exist.
#pragma once

#include <filesystem>
#include <vector>

#include "config/env.hpp"

namespace quillmere::config_store {

// `models`, then `resources/models`, in the folder of the running executable; empty when that
// folder cannot be determined.
std::vector<std::filesystem::path> installation_model_folders();

// installation_model_folders, then for each of LOCALAPPDATA, PROGRAMFILES and
// PROGRAMFILES(X86) that is set, valid UTF-8 and not blank, four folders under its untrimmed
// value: Programs/Quillmere/resources/models, Programs/Quillmere/models,
// Quillmere/resources/models, Quillmere/models.
std::vector<std::filesystem::path> model_search_folders(
    const config::EnvLookup& env = config::process_env());

}  // namespace quillmere::config_store
