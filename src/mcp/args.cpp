/*
 * Turns the JSON arguments of a tool call into typed values. The readers of a named argument go
 * through arg_member, which gives null both for a missing member and for arguments that are no
 * object, so they have a single absent case to handle. Wrong types and blank texts end as an empty
 * optional, an empty list or the caller's fallback. arg_date_range alone reports an error, and it
 * puts the text it could not read into the message.
 */
#include "mcp/args.hpp"

#include <limits>

#include "calendar/calendar.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp {
namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

// Dates of the tool arguments: four-digit years, two-digit clock fields, a leap second read
// as :59, and a fraction with at least one digit.
constexpr calendar::DateTextRules kArgumentDates{};
// One day of 86,400,000 ms less one second: the offset of 23:59:59 from midnight.
constexpr int64_t kLastSecondOfDayMs = 86'399'000;

}  // namespace

std::vector<std::string> split_non_blank(std::string_view s,
                                         std::initializer_list<std::string_view> separators) {
  std::vector<std::string> out;
  auto push = [&](std::string_view piece) {
    auto t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  size_t start = 0;
  size_t i = 0;
  // Moves on byte by byte where no separator starts. That is sound for UTF-8, where a whole
  // character never matches from the middle of another one. "a,,b" gives "a" and "b", since push
  // drops the empty piece between the commas.
  while (i < s.size()) {
    size_t width = 0;
    for (std::string_view sep : separators)
      if (s.substr(i, sep.size()) == sep) width = sep.size();
    if (width == 0) {
      ++i;
      continue;
    }
    push(s.substr(start, i - start));
    i += width;
    start = i;
  }
  // The last piece has no separator after it; without this call a text free of separators would
  // give nothing.
  push(s.substr(start));
  return out;
}

const Json* arg_member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(name));
  return it == args.end() ? nullptr : &*it;
}

std::optional<uint64_t> arg_u64(const Json& args, std::string_view name) {
  const Json* v = arg_member(args, name);
  if (!v) return std::nullopt;
  return non_negative_integer(*v);
}

std::optional<std::string> arg_str(const Json& args, std::string_view name) {
  const Json* v = arg_member(args, name);
  if (!v || !v->is_string()) return std::nullopt;
  auto t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<bool> arg_bool(const Json& args, std::string_view name) {
  const Json* v = arg_member(args, name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// The fallback passes through the same limits as a given value. With a maximum of 50, 80 gives 50,
// 0 gives 1, and -3 or the string "7" gives the fallback.
uint64_t arg_u64_clamped(const Json& args, std::string_view name, uint64_t fallback,
                         uint64_t maximum) {
  const uint64_t value = arg_u64(args, name).value_or(fallback);
  if (value == 0) return 1;
  return std::min(value, maximum);
}

std::string arg_view(const Json& args) {
  return arg_str(args, "view").value_or("all");
}

std::vector<std::string> arg_list(const Json& args, std::string_view name) {
  const Json* v = arg_member(args, name);
  if (!v) return {};
  if (v->is_string())
    return split_non_blank(v->get_ref<const std::string&>(), {",", "\xEF\xBC\x8C"});
  if (v->is_array()) return string_array(v).value_or(std::vector<std::string>{});
  return {};
}

std::optional<std::vector<std::string>> string_array(const Json* array) {
  if (!array || !array->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : *array) {
    // Items of other types are skipped, not refused: ["a", 3, " "] gives just "a".
    if (!item.is_string()) continue;
    auto t = text::trim(item.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::optional<int64_t> json_i64(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned comes first because is_number_integer holds for unsigned values too, and reading 2^63
  // as int64_t would turn it negative. A fraction such as 1.5 is neither kind and gives nothing.
  if (value->is_number_unsigned()) {
    const uint64_t u = value->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> opt_string(const std::string* text) {
  if (!text) return std::nullopt;
  return *text;
}

std::optional<int64_t> parse_date_bound(std::string_view raw, bool end_of_range) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  return calendar::parse_date_text(t, kArgumentDates, end_of_range ? kLastSecondOfDayMs : 0);
}

Result<std::optional<TimeRange>> arg_date_range(const Json& args) {
  // Unlike arg_str, this keeps a blank text as an empty string, so a blank "since" is refused as
  // no date instead of counting as absent.
  auto text_of = [&](std::string_view name) -> std::optional<std::string> {
    const Json* v = arg_member(args, name);
    if (!v || !v->is_string()) return std::nullopt;
    return trimmed(v->get_ref<const std::string&>());
  };
  const auto since_text = text_of("since");
  const auto until_text = text_of("until");
  if (!since_text && !until_text) return std::optional<TimeRange>{};
  int64_t since = kNoLowerTimeBound;
  if (since_text) {
    auto bound = parse_date_bound(*since_text, false);
    if (!bound)
      return fail_shown("since is not a recognizable date: " + *since_text +
                        " (example 2026-01-31)");
    since = *bound;
  }
  int64_t until = 0;
  if (until_text) {
    auto bound = parse_date_bound(*until_text, true);
    if (!bound)
      return fail_shown("until is not a recognizable date: " + *until_text +
                        " (example 2026-12-31)");
    until = *bound;
  } else {
    // An open end stops at the present moment, so "since" alone means from that date until now.
    until = calendar::now_ms();
  }
  return std::optional<TimeRange>{TimeRange{since, until}};
}

}  // namespace quillmere::mcp
