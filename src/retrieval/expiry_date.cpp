// Reading the expiry texts of front matter (parse_date_ms of the filters).
#include <charconv>

#include "calendar/calendar.hpp"
#include "retrieval/filters.hpp"
#include "text/unicode.hpp"

namespace quillmere::retrieval {
namespace {

// 23:59:59 in milliseconds: a text that names only a day stands for that day's last second, not
// its midnight.
constexpr int64_t kEndOfDayMs = 86'399'000;

// A cursor over the expiry text that reads fixed parts of the accepted forms.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool done() const { return pos_ == s_.size(); }

  // One to `max_digits` ASCII digits.
  std::optional<int64_t> number(size_t max_digits) {
    // Takes as many digits as allowed and leaves the rest, so "123" read with a maximum of 2
    // yields 12 and the following literal fails on "3". Single digits pass, which makes "2024-5-1"
    // a valid date. The cursor moves only on success.
    size_t end = pos_;
    while (end < s_.size() && end - pos_ < max_digits && s_[end] >= '0' && s_[end] <= '9') ++end;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s_.data() + pos_, s_.data() + end, value);
    if (end == pos_ || ec != std::errc()) return std::nullopt;
    pos_ = end;
    return value;
  }

  // Consumes the character only on a match, so callers can also probe for optional parts such as
  // the fraction's dot.
  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<char> one_of(std::string_view choices) {
    if (pos_ < s_.size() && choices.find(s_[pos_]) != std::string_view::npos) return s_[pos_++];
    return std::nullopt;
  }

  // Digits of a fraction, as nanoseconds (further digits are read and ignored).
  int64_t fraction_ns() {
    int64_t ns = 0;
    size_t digits = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Stopping at nine digits keeps the value below one billion however long the fraction is.
      if (digits < 9) ns = ns * 10 + (s_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    // Pads short fractions to nine digits: ".5" reads 5 and becomes 500,000,000 ns, which rfc3339
    // turns into 500 ms.
    for (; digits < 9; ++digits) ns *= 10;
    return ns;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The midnight of year-month-day read with `separator`, when it is a real date.
std::optional<int64_t> read_date(Reader& r, char separator) {
  auto year = r.number(6);
  if (!year || !r.literal(separator)) return std::nullopt;
  auto month = r.number(2);
  if (!month || !r.literal(separator)) return std::nullopt;
  auto day = r.number(2);
  // The ranges are checked before the casts to unsigned below; whether the month really has that
  // day is settled by the round trip.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  calendar::Date date{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  auto ms = calendar::start_of_day_ms(date);
  // A day past the month's end would land in the next month.
  if (!ms || calendar::utc_date(*ms) != date) return std::nullopt;
  return ms;
}

// HH:MM:SS as milliseconds.
std::optional<int64_t> read_time(Reader& r) {
  auto hour = r.number(2);
  if (!hour || !r.literal(':')) return std::nullopt;
  auto minute = r.number(2);
  if (!minute || !r.literal(':')) return std::nullopt;
  auto second = r.number(2);
  // Second 60 is let through for leap seconds: 23:59:60 gives 86,400,000 ms, the next day's
  // midnight.
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return ((*hour * 60 + *minute) * 60 + *second) * 1000;
}

// The whole text must be used up, so a date followed by a time fails here and is left to the other
// forms.
std::optional<int64_t> date_only(std::string_view s, char separator) {
  Reader r(s);
  auto day = read_date(r, separator);
  if (!day || !r.done()) return std::nullopt;
  return *day + kEndOfDayMs;
}

// A zone is required, either Z or a numeric offset; without one the text is rejected. Fractions
// are cut to whole milliseconds.
std::optional<int64_t> rfc3339(std::string_view s) {
  Reader r(s);
  auto day = read_date(r, '-');
  if (!day || !r.one_of("Tt")) return std::nullopt;
  auto time = read_time(r);
  if (!time) return std::nullopt;
  int64_t ms = *day + *time;
  if (r.literal('.')) ms += r.fraction_ns() / 1'000'000;
  if (r.one_of("Zz")) return r.done() ? std::optional(ms) : std::nullopt;
  auto sign = r.one_of("+-");
  if (!sign) return std::nullopt;
  auto hours = r.number(2);
  if (!hours || !r.literal(':')) return std::nullopt;
  auto minutes = r.number(2);
  if (!minutes || !r.done() || *hours > 23 || *minutes > 59) return std::nullopt;
  int64_t offset_ms = (*hours * 60 + *minutes) * 60'000;
  // A positive offset means local time is ahead of UTC, so it is subtracted:
  // 2024-05-01T01:00:00+02:00 becomes 23:00 UTC on 30 April.
  return *sign == '+' ? ms - offset_ms : ms + offset_ms;
}

// The form with a space takes neither zone nor fraction and is read as UTC.
std::optional<int64_t> date_time_utc(std::string_view s) {
  Reader r(s);
  auto day = read_date(r, '-');
  if (!day || !r.literal(' ')) return std::nullopt;
  auto time = read_time(r);
  if (!time || !r.done()) return std::nullopt;
  return *day + *time;
}

}  // namespace

// Each attempt starts over at the first character and must use up the whole text. The forms differ
// in what follows the year or the day, so at most one can match and their order does not change
// the result. Empty or unreadable text gives nullopt.
std::optional<int64_t> parse_date_ms(std::string_view text) {
  std::string_view s = text::trim(text);
  if (s.empty()) return std::nullopt;
  if (auto ms = date_only(s, '-')) return ms;
  if (auto ms = rfc3339(s)) return ms;
  if (auto ms = date_time_utc(s)) return ms;
  return date_only(s, '/');
}

}  // namespace quillmere::retrieval
