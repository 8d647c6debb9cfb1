/*
 * Turns the settings record into JSON text and back, both driven by the kFields table, so a new
 * member is stored only once it has a row there. Reading streams parser events into
 * SettingsReader, which writes straight into a default-filled record; keys that do not arrive thus
 * keep their defaults. CountingIterator feeds the parser and maintains a shared byte count, from
 * which the reader places the faults it finds itself. The first fault stops the parse, and the
 * half-filled record is dropped. Writing walks the same table and refuses values that JSON cannot
 * hold.
 */
#include "config_store/settings.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace quillmere::config_store {

namespace detail {
// Built on the first call and kept, because the default member initializers of UserSettings call
// this for each new record, possibly during static initialization.
const config::Config& engine_defaults() {
  static const config::Config defaults = config::Config::defaults();
  return defaults;
}
}  // namespace detail

namespace {

using Member = std::variant<std::string UserSettings::*, float UserSettings::*,
                            bool UserSettings::*, uint16_t UserSettings::*, size_t UserSettings::*>;

// The variant's alternative carries the member's type, which std::visit uses to pick the check,
// the conversion and the wording of errors.
struct Field {
  std::string_view key;
  Member member;
};

// The record's fields in file order; the reader and the writer both walk this table.
const std::array<Field, 21> kFields{{
    {"vault_path", &UserSettings::vault_path},
    {"llm_base_url", &UserSettings::llm_base_url},
    {"llm_model", &UserSettings::llm_model},
    {"llm_api_style", &UserSettings::llm_api_style},
    {"llm_temperature", &UserSettings::llm_temperature},
    {"llm_fast_model", &UserSettings::llm_fast_model},
    {"prefer_opinion", &UserSettings::prefer_opinion},
    {"time_decay_enabled", &UserSettings::time_decay_enabled},
    {"local_api_enabled", &UserSettings::local_api_enabled},
    {"local_api_port", &UserSettings::local_api_port},
    {"onboarding_done", &UserSettings::onboarding_done},
    {"auto_ingest", &UserSettings::auto_ingest},
    {"auto_handle_inbox", &UserSettings::auto_handle_inbox},
    {"global_shortcut", &UserSettings::global_shortcut},
    {"evidence_vector_strong_max", &UserSettings::evidence_vector_strong_max},
    {"evidence_vector_weak_max", &UserSettings::evidence_vector_weak_max},
    {"evidence_bm25_strong_min", &UserSettings::evidence_bm25_strong_min},
    {"evidence_bm25_weak_min", &UserSettings::evidence_bm25_weak_min},
    {"data_dir_override", &UserSettings::data_dir_override},
    {"embedding_model", &UserSettings::embedding_model},
    {"embedding_dim", &UserSettings::embedding_dim},
}};

constexpr std::string_view kRecordName = "struct UserSettings";

// A character iterator that records how many bytes the JSON parser has consumed, so that
// faults found by the reader (not by the parser) can be given a line and a column too.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter is reached through a pointer because the parser works on copies of the iterator,
  // and they must all update the one count that SettingsReader reads.
  CountingIterator(const char* base, const char* at, size_t* consumed)
      : base_(base), at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* base_;
  const char* at_;
  size_t* consumed_;
};

// " at line L column C" for the character before byte offset `end` (1-based, columns
// counted in characters).
std::string location(std::string_view text, size_t end) {
  end = std::min(end, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < end; ++i)
    if (text[i] == '\n') ++line, line_start = i + 1;
  size_t column = text::utf8::char_count(text.substr(line_start, end - line_start));
  return fmt::format(" at line {} column {}", line, column);
}

using Json = nlohmann::json;

// Fills a UserSettings from parser events. Only the top level is interpreted; the values of
// unknown keys are skipped whatever their shape.
class SettingsReader : public nlohmann::json_sax<Json> {
 public:
  SettingsReader(UserSettings& out, std::string_view text, const size_t& consumed)
      : out_(out), text_(text), consumed_(consumed) {}

  const std::string& fault() const { return fault_; }

  // A null does not mean "use the default": no field accepts it, so a known key with null fails as
  // a wrong type.
  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v), v); }
  // The parser sends an integer here when it has a minus sign; others arrive at number_unsigned.
  // assign relies on this to treat an int64_t as negative.
  bool number_integer(number_integer_t v) override {
    return number(fmt::format("integer `{}`", v), v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return number(fmt::format("integer `{}`", v), v);
  }
  // Integers too large for 64 bits also arrive here, so an integer field reports them as a wrong
  // type, not as out of range.
  bool number_float(number_float_t v, const string_t& raw) override {
    return number(fmt::format("floating point `{}`", raw), Float{v});
  }
  bool string(string_t& v) override { return scalar("a string", std::ref(v)); }
  bool binary(binary_t&) override { return reject("binary data is not accepted"); }

  bool start_object(std::size_t) override { return open("a map"); }
  bool start_array(std::size_t) override { return open("a sequence"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // inside a skipped value
    // Unknown keys are recorded too, so a repeated one fails like a known one. Keys inside skipped
    // values have returned above and may repeat.
    if (!seen_.insert(k).second) return reject(fmt::format("duplicate field `{}`", k));
    target_ = field_index(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The parser's texts are "[json.exception.KIND] reason", where a syntax error's reason
    // starts with "parse error at line L, column C: ".
    std::string_view what = ex.what();
    if (auto tag_end = what.find("] "); what.starts_with("[") && tag_end != what.npos)
      what.remove_prefix(tag_end + 2);
    if (auto colon = what.find(": "); what.starts_with("parse error") && colon != what.npos)
      what.remove_prefix(colon + 2);
    fault_ = std::string(what) + location(text_, position);
    return false;
  }

 private:
  struct Float {
    double value;
  };
  using Value = std::variant<std::nullptr_t, bool, int64_t, uint64_t, Float,
                             std::reference_wrapper<std::string>>;

  static std::optional<size_t> field_index(std::string_view key) {
    for (size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i].key == key) return i;
    return std::nullopt;
  }

  bool reject(std::string message) {
    fault_ = message + location(text_, consumed_ - lookahead_);
    return false;
  }

  // The parser reads one character past a number before it reports it (none at the end).
  bool number(std::string_view what, Value value) {
    // For {"local_api_port":70000} the parser has consumed 24 bytes when it reports the number,
    // the last being the closing brace. That byte cannot belong to a number, so lookahead_ is 1
    // and the fault is placed at column 23, the last digit.
    lookahead_ =
        consumed_ > 0 && consumed_ <= text_.size() &&
        std::string_view("0123456789.eE+-").find(text_[consumed_ - 1]) == std::string_view::npos;
    bool accepted = scalar(what, value);
    lookahead_ = 0;
    return accepted;
  }

  // The field that the value now arriving belongs to; nothing for a skipped key.
  std::optional<size_t> next_target() {
    if (!array_form_) return target_;
    size_t index = next_index_++;
    if (index >= kFields.size()) return std::nullopt;
    return index;
  }

  bool open(std::string_view what) {
    // The root decides the form for the whole parse: an object is matched by key, an array by
    // position in kFields.
    if (depth_ == 0) {
      array_form_ = what == "a sequence";
      ++depth_;
      return true;
    }
    if (depth_ == 1) {
      // Must come before next_target, which returns nothing for an index past the table and would
      // let the extra element be skipped.
      if (array_form_ && next_index_ >= kFields.size()) return too_long();
      // No field holds a map or a list, so a container for a known field fails. One under an
      // unknown key is entered, and its content is ignored until depth_ is back at 1.
      if (auto index = next_target())
        return reject(fmt::format("invalid type: {}, expected {} for `{}`", what, expected(*index),
                                  kFields[*index].key));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  bool too_long() {
    // next_index_ is 21 when a 22nd element arrives, hence the + 1 in "invalid length 22". A
    // shorter array is accepted and leaves the remaining fields at their defaults.
    return reject(fmt::format("invalid length {}, expected {} with {} elements", next_index_ + 1,
                              kRecordName, kFields.size()));
  }

  bool scalar(std::string_view what, Value value) {
    if (depth_ == 0) return reject(fmt::format("invalid type: {}, expected {}", what, kRecordName));
    if (depth_ > 1) return true;
    if (array_form_ && next_index_ >= kFields.size()) return too_long();
    auto index = next_target();
    if (!index) return true;
    if (auto problem = assign(kFields[*index].member, value))
      return reject(fmt::format("invalid {}: {}, expected {} for `{}`", *problem, what,
                                expected(*index), kFields[*index].key));
    return true;
  }

  static std::string_view expected(size_t index) {
    return std::visit(
        [](auto member) -> std::string_view {
          using T = std::remove_reference_t<decltype(std::declval<UserSettings&>().*member)>;
          if constexpr (std::is_same_v<T, std::string>) return "a string";
          if constexpr (std::is_same_v<T, bool>) return "a boolean";
          if constexpr (std::is_same_v<T, float>) return "a 32-bit float";
          if constexpr (std::is_same_v<T, uint16_t>) return "an integer from 0 to 65535";
          if constexpr (std::is_same_v<T, size_t>) return "a non-negative integer";
        },
        kFields[index].member);
  }

  // Stores `value` in the field; returns "type" or "value" when it does not fit.
  std::optional<std::string_view> assign(Member member, const Value& value) {
    return std::visit(
        [&](auto m) -> std::optional<std::string_view> {
          auto& field = out_.*m;
          using T = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            auto* s = std::get_if<std::reference_wrapper<std::string>>(&value);
            if (!s) return "type";
            // The text is moved out of the parser's own buffer, which is why string() passes a
            // reference and not a copy.
            field = std::move(s->get());
          } else if constexpr (std::is_same_v<T, bool>) {
            auto* b = std::get_if<bool>(&value);
            if (!b) return "type";
            field = *b;
          } else if constexpr (std::is_same_v<T, float>) {
            double number;
            if (auto* f = std::get_if<Float>(&value))
              number = f->value;
            else if (auto* i = std::get_if<int64_t>(&value))
              number = static_cast<double>(*i);
            else if (auto* u = std::get_if<uint64_t>(&value))
              number = static_cast<double>(*u);
            else
              return "type";
            // 1e39 is finite as a double but above the float maximum of about 3.4e38, so narrowing
            // gives infinity and the value is refused. Mere loss of precision is accepted.
            float narrowed = static_cast<float>(number);
            if (!std::isfinite(narrowed)) return "value";
            field = narrowed;
          } else {
            if (std::holds_alternative<int64_t>(value)) return "value";  // negative
            auto* u = std::get_if<uint64_t>(&value);
            if (!u) return "type";
            if (*u > std::numeric_limits<T>::max()) return "value";
            field = static_cast<T>(*u);
          }
          return std::nullopt;
        },
        member);
  }

  UserSettings& out_;
  std::string_view text_;
  const size_t& consumed_;
  std::string fault_;
  // 0 before the root is open, 1 directly inside it, more inside a skipped value.
  int depth_ = 0;
  size_t lookahead_ = 0;
  bool array_form_ = false;
  size_t next_index_ = 0;
  std::optional<size_t> target_;
  std::set<std::string, std::less<>> seen_;
};

// Expects a finite value. to_chars gives the fewest digits that read back as the same float, so
// 0.2f becomes 0.2. A whole number such as 8 gets ".0" to stay a floating-point number in the
// file; 1e+10 has an exponent and is left alone.
std::string shortest_float(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Result<UserSettings> UserSettings::deserialize(std::string_view json) {
  UserSettings settings;
  size_t consumed = 0;
  SettingsReader reader(settings, json, consumed);
  // The parser would skip a byte-order mark itself; one was already removed, a second is an error.
  if (json.starts_with("\xEF\xBB\xBF"))
    return fail(Error::invalid("expected value, found a byte-order mark" + location(json, 1)));
  try {
    CountingIterator first(json.data(), json.data(), &consumed);
    CountingIterator last(json.data(), json.data() + json.size(), &consumed);
    // sax_parse requires by default that the input ends after the root value, which is what
    // rejects trailing characters.
    if (!Json::sax_parse(first, last, &reader)) return fail(Error::invalid(reader.fault()));
  } catch (const std::exception& ex) {
    return fail(Error::invalid(ex.what()));
  }
  return settings;
}

Result<std::string> UserSettings::serialize() const {
  auto refuse = [](std::string_view key, std::string_view why) -> Result<std::string> {
    return fail(Error::config(fmt::format("could not serialize the config: `{}` {}", key, why)));
  };
  std::string out = "{";
  for (size_t i = 0; i < kFields.size(); ++i) {
    const auto& [key, member] = kFields[i];
    std::string value;
    bool ok = std::visit(
        [&](auto m) {
          const auto& field = this->*m;
          using T = std::remove_cvref_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // Checked first because dump() throws on invalid UTF-8; dump() also adds the quotes
            // and escapes.
            if (!text::utf8::is_valid(field)) return false;
            value = Json(field).dump();
          } else if constexpr (std::is_same_v<T, bool>) {
            // Kept apart from the integers, since std::to_string would write 1 or 0, which the
            // reader refuses for a boolean.
            value = field ? "true" : "false";
          } else if constexpr (std::is_same_v<T, float>) {
            if (!std::isfinite(field)) return false;
            value = shortest_float(field);
          } else {
            value = std::to_string(field);
          }
          return true;
        },
        member);
    if (!ok)
      return refuse(key, std::holds_alternative<float UserSettings::*>(member)
                             ? "is not a finite number"
                             : "is not valid UTF-8 text");
    // The separator goes before each field, so the last one has no trailing comma, which the
    // reader would refuse.
    out += i == 0 ? "\n  " : ",\n  ";
    out += Json(std::string(key)).dump() + ": " + value;
  }
  out += "\n}";
  return out;
}

}  // namespace quillmere::config_store
