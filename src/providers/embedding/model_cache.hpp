// The model cache folder in the model hub's cache layout: one entry per cached
// repository, named "models--{account}--{model}", holding refs/ and snapshots/.
// Nothing here ever downloads: models are loaded only from what lies in the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::providers::embedding {

// The account that publishes every model this system supports on the hub.
inline constexpr std::string_view kHubAccount = "BAAI";

// "models--BAAI--{model}": the entry name a user is told to put in place.
std::string hub_cache_entry_name(std::string_view model);

// True when `dir` holds an entry (file or folder) named "models--...--{model}".
// An unreadable or missing folder is false.
bool model_cache_present(const std::filesystem::path& dir, std::string_view model);

// True when `dir` holds any entry whose name begins with "models--".
bool has_model_cache(const std::filesystem::path& dir);

// The folder with the model's files: the snapshot that refs/main names, else the
// only (or the first by name) snapshot, else the entry itself when it holds the
// files directly. Among several matching entries the one of kHubAccount wins.
// The error text names what is missing and where.
Result<std::filesystem::path> resolve_model_folder(const std::filesystem::path& cache_dir,
                                                   std::string_view model);

}  // namespace quillmere::providers::embedding
