// Reading engine settings from environment variables: a lookup that tests can replace,
// and strict typed readers whose failures name the variable and its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::config {

// Looks a variable up by name: its raw bytes, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
const EnvLookup& process_env();

// The value trimmed of Unicode white space; nothing when the variable is unset, not valid
// UTF-8, or blank.
std::optional<std::string> env_var(std::string_view name, const EnvLookup& env = process_env());

// The raw value, untrimmed; nothing when unset or not valid UTF-8.
std::optional<std::string> env_raw(std::string_view name, const EnvLookup& env = process_env());

// Typed readers: `current` when the variable is unset or blank, the parsed value otherwise,
// or a Config error "could not parse KEY=VALUE: reason".
Result<bool> env_bool(std::string_view key, bool current, const EnvLookup& env = process_env());
Result<uint16_t> env_u16(std::string_view key, uint16_t current,
                         const EnvLookup& env = process_env());
Result<uint32_t> env_u32(std::string_view key, uint32_t current,
                         const EnvLookup& env = process_env());
Result<size_t> env_usize(std::string_view key, size_t current,
                         const EnvLookup& env = process_env());
Result<float> env_f32(std::string_view key, float current, const EnvLookup& env = process_env());
Result<double> env_f64(std::string_view key, double current, const EnvLookup& env = process_env());

}  // namespace quillmere::config
