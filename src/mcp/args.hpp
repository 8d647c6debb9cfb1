// Lenient readers of tool arguments: a member of the wrong JSON type counts as absent,
// texts are trimmed of Unicode white space and a blank text counts as absent. Only the
// date range can fail.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "mcp/backend.hpp"
#include "mcp/json_text.hpp"

namespace quillmere::mcp {

// Lower bound standing for "no lower limit": -2^61 ms.
inline constexpr int64_t kNoLowerTimeBound = -2305843009213693952LL;

std::optional<std::string> arg_str(const Json& args, std::string_view name);
std::optional<bool> arg_bool(const Json& args, std::string_view name);
// A non-negative integer member, else `fallback`; then 0 becomes 1 and values above
// `maximum` become `maximum`.
uint64_t arg_u64_clamped(const Json& args, std::string_view name, uint64_t fallback,
                         uint64_t maximum);
// "view", trimmed; "all" when absent or blank.
std::string arg_view(const Json& args);
// An array's non-blank strings, or one string split at "," and "，".
std::vector<std::string> arg_list(const Json& args, std::string_view name);
// The trimmed non-blank strings of an array; absent for anything but an array.
std::optional<std::vector<std::string>> string_array(const Json* array);
std::optional<int64_t> json_i64(const Json* value);
std::optional<std::string> opt_string(const std::string* text);
// A date or date-time read in UTC, in milliseconds; a date alone with `end_of_range`
// stands for 23:59:59 of that day.
std::optional<int64_t> parse_date_bound(std::string_view text, bool end_of_range);
// "since" and "until": no range when neither is a string.
Result<std::optional<TimeRange>> arg_date_range(const Json& args);

// The trimmed, non-blank pieces of `s` between any of the separators.
std::vector<std::string> split_non_blank(std::string_view s,
                                         std::initializer_list<std::string_view> separators);

// The member `name` of an arguments object, or null when absent or not an object.
const Json* arg_member(const Json& args, std::string_view name);
// A member holding a non-negative JSON integer.
std::optional<uint64_t> arg_u64(const Json& args, std::string_view name);

}  // namespace quillmere::mcp
