#include "mcp/args.hpp"

#include <chrono>
#include <limits>

#include "calendar/calendar.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp {
namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

// A small cursor over a date text; every reader must consume the whole text.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  bool done() const { return pos == s.size(); }
  bool take(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // `min_digits` to `max_digits` decimal digits.
  std::optional<int> number(size_t min_digits, size_t max_digits) {
    size_t n = 0;
    int value = 0;
    while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
      value = value * 10 + (s[pos] - '0');
      ++pos;
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    return value;
  }
};

std::optional<std::chrono::sys_days> read_date(Cursor& c, char separator) {
  auto y = c.number(4, 4);
  if (!y || !c.take(separator)) return std::nullopt;
  auto m = c.number(1, 2);
  if (!m || !c.take(separator)) return std::nullopt;
  auto d = c.number(1, 2);
  if (!d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(unsigned(*m)),
                                  std::chrono::day(unsigned(*d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// "HH:MM:SS" in seconds since midnight.
std::optional<int64_t> read_time(Cursor& c) {
  auto h = c.number(2, 2);
  if (!h || !c.take(':')) return std::nullopt;
  auto m = c.number(2, 2);
  if (!m || !c.take(':')) return std::nullopt;
  auto s = c.number(2, 2);
  if (!s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return int64_t(*h) * 3600 + int64_t(*m) * 60 + std::min(*s, 59);
}

int64_t day_seconds(std::chrono::sys_days day) {
  return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
}

std::optional<int64_t> date_only(std::string_view text, char separator, bool end_of_range) {
  Cursor c{text};
  auto day = read_date(c, separator);
  if (!day || !c.done()) return std::nullopt;
  return (day_seconds(*day) + (end_of_range ? 86399 : 0)) * 1000;
}

std::optional<int64_t> rfc3339(std::string_view text) {
  Cursor c{text};
  auto day = read_date(c, '-');
  if (!day || !(c.take('T') || c.take('t'))) return std::nullopt;
  auto time = read_time(c);
  if (!time) return std::nullopt;
  int64_t millis = 0;
  if (c.take('.')) {
    size_t digits = 0;
    while (!c.done() && c.s[c.pos] >= '0' && c.s[c.pos] <= '9') {
      if (digits < 3) millis = millis * 10 + (c.s[c.pos] - '0');
      ++digits;
      ++c.pos;
    }
    if (digits == 0) return std::nullopt;
    for (size_t d = digits; d < 3; ++d) millis *= 10;
  }
  int64_t offset = 0;
  if (!(c.take('Z') || c.take('z'))) {
    int sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
    if (sign == 0) return std::nullopt;
    auto oh = c.number(2, 2);
    if (!oh || !c.take(':')) return std::nullopt;
    auto om = c.number(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = sign * (int64_t(*oh) * 3600 + int64_t(*om) * 60);
  }
  if (!c.done()) return std::nullopt;
  return (day_seconds(*day) + *time - offset) * 1000 + millis;
}

std::optional<int64_t> naive_date_time(std::string_view text) {
  Cursor c{text};
  auto day = read_date(c, '-');
  if (!day || !c.take(' ')) return std::nullopt;
  auto time = read_time(c);
  if (!time || !c.done()) return std::nullopt;
  return (day_seconds(*day) + *time) * 1000;
}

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
    if (!item.is_string()) continue;
    auto t = text::trim(item.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::optional<int64_t> json_i64(const Json* value) {
  if (!value) return std::nullopt;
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
  if (auto v = date_only(t, '-', end_of_range)) return v;
  if (auto v = date_only(t, '/', end_of_range)) return v;
  if (auto v = rfc3339(t)) return v;
  return naive_date_time(t);
}

std::expected<std::optional<TimeRange>, std::string> arg_date_range(const Json& args) {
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
      return std::unexpected("since is not a recognizable date: " + *since_text +
                             " (example 2026-01-31)");
    since = *bound;
  }
  int64_t until = 0;
  if (until_text) {
    auto bound = parse_date_bound(*until_text, true);
    if (!bound)
      return std::unexpected("until is not a recognizable date: " + *until_text +
                             " (example 2026-12-31)");
    until = *bound;
  } else {
    until = calendar::now_ms();
  }
  return std::optional<TimeRange>{TimeRange{since, until}};
}

}  // namespace quillmere::mcp
