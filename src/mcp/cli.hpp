// The agent server's process: command line, start-up, transport and end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "error.hpp"

namespace quillmere::mcp::cli {

// The --http value: "--http=X" gives X, "--http" gives the next argument or
// "127.0.0.1:3939" when it is the last one or the next begins with "--". The first
// occurrence counts.
std::optional<std::string> http_arg(const std::vector<std::string>& args);
// Any argument exactly "--read-only".
bool read_only_arg(const std::vector<std::string>& args);

// The value of an environment variable that is set, valid UTF-8 and not blank, untrimmed.
std::optional<std::string> env_non_blank(const char* name);

// An environment path (set, UTF-8, not blank; taken untrimmed), else `folder`/`file_name`.
std::filesystem::path log_file_path(const char* variable, const std::filesystem::path& folder,
                                    const char* file_name);

// Points `model_cache_dir` at the first candidate holding the model when the configured
// cache lacks it.
void find_model_cache(
    config::Config& config, const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(const std::filesystem::path&, const std::string&)>& present);

// The whole server run: configuration, settings, backend, ready line, transport, writer
// release. The error is the chain of messages joined by ": ". A transport that ends while
// the engine is still opening ends the process from here, with the failure reported.
Result<void> run(const std::vector<std::string>& args);

// The standard-error line of a run that failed.
void report_failure(const Error& reason);

}  // namespace quillmere::mcp::cli
