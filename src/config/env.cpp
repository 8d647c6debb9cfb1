/*
 * Reads settings through an environment lookup and lays them over a Config. The readers build on
 * each other: env_raw drops values that are not UTF-8, env_var also trims and treats blank as
 * unset, and the typed readers parse what is left through read_typed. Config::apply_env passes its
 * fields to an Overlay, which keeps the first error and turns the remaining reads into no-ops.
 * Fields laid before that error keep their new values, so a record whose overlay failed is partly
 * changed. Validation runs only when every read succeeded.
 */
#include "config/env.hpp"
#include "config/config.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::config {
namespace {

// A plain comparison also holds for negative char values, which std::isdigit must not be given.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One or more decimal digits after an optional single plus sign; must fit T.
template <class T>
Result<T> parse_unsigned(std::string_view s) {
  // std::from_chars takes no plus sign, so it is removed here. Only one goes: "++5" leaves "+5",
  // which fails the digit test, and a lone "+" leaves nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fail(Error::invalid("invalid digit found in string"));
  // Testing every character first means from_chares cannot stop early at trailing text, so the
  // only failure left below is a number too large, such as 70000 for uint16_t.
  for (char c : s)
    if (!is_digit(c)) return fail(Error::invalid("invalid digit found in string"));
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range)
    return fail(Error::invalid("number too large to fit in target type"));
  return value;
}

// An optional sign, digits with an optional fraction (or a fraction alone), and an optional
// exponent. Infinity and NaN are not accepted.
bool is_decimal_literal(std::string_view s) {
  // The whole text is checked here because std::from_chars would accept "inf" and "nan" and would
  // stop quietly before trailing text. "1.", ".5" and "+1e-3" pass; ".", "1e" and "1.5x" do not.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough, but a sign or a point alone is no number.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

template <class T>
Result<T> parse_float(std::string_view s) {
  if (!is_decimal_literal(s)) return fail(Error::invalid("invalid float literal"));
  // The literal check has ruled out empty text, so there is a first character. from_chars reads a
  // minus sign but not a plus.
  if (s.front() == '+') s.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The syntax can be right and the value still not fit: 1e39 is too large for a float but fits a
  // double.
  if (ec == std::errc::result_out_of_range)
    return fail(Error::invalid("float literal out of range"));
  if (ec != std::errc()) return fail(Error::invalid("invalid float literal"));
  return value;
}

// Exact and case-sensitive: "TRUE", "1" and "yes" are errors, not false.
Result<bool> parse_bool(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return fail(Error::invalid("provided string was not `true` or `false`"));
}

// Reads `key` with env_var and parses it; unset or blank keeps `current`.
template <class T, class Parse>
Result<T> read_typed(std::string_view key, T current, const EnvLookup& env, Parse parse) {
  // An empty assignment counts as unset here, so it cannot reset a field, and neither can a value
  // that is not UTF-8.
  auto text = env_var(key, env);
  if (!text) return current;
  auto parsed = parse(*text);
  // The message carries the key and the trimmed text, so the parsers need not know which key they
  // serve.
  if (!parsed)
    return fail(Error::config(
        fmt::format("could not parse {}={}: {}", key, *text, parsed.error().message())));
  return *parsed;
}

}  // namespace

const EnvLookup& process_env() {
  // Made once and kept until the process ends, so callers may hold the reference. The environment
  // itself is read anew on each call.
  static const EnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may overwrite what getenv points
    // at.
    return std::string(value);
  };
  return lookup;
}

std::optional<std::string> env_raw(std::string_view name, const EnvLookup& env) {
  auto value = env(std::string(name));
  // A value that is not valid UTF-8 is treated as unset, without an error. A blank one passes
  // through, which raw(), host() and style() depend on.
  if (!value || !text::utf8::is_valid(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_var(std::string_view name, const EnvLookup& env) {
  auto value = env_raw(name, env);
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  // `trimmed` is a view into `value`, which ends with this function, so the text is copied out.
  return std::string(trimmed);
}

// This and the readers below share one signature, which lets Overlay::typed take any of them as
// its reader.
Result<bool> env_bool(std::string_view key, bool current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_bool);
}

Result<uint16_t> env_u16(std::string_view key, uint16_t current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_unsigned<uint16_t>);
}

Result<uint32_t> env_u32(std::string_view key, uint32_t current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_unsigned<uint32_t>);
}

Result<size_t> env_usize(std::string_view key, size_t current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_unsigned<size_t>);
}

Result<float> env_f32(std::string_view key, float current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_float<float>);
}

Result<double> env_f64(std::string_view key, double current, const EnvLookup& env) {
  return read_typed(key, current, env, parse_float<double>);
}

}  // namespace quillmere::config

namespace quillmere::config {
namespace {

// Lays variables over fields one key at a time. After the first failure no further key is read.
class Overlay {
 public:
  // Keeps a reference, so `env` must outlive the overlay.
  explicit Overlay(const EnvLookup& env) : env_(env) {}

  const std::optional<Error>& error() const { return error_; }

  // Typed fields: unset or blank keeps the field; a value that does not parse fails.
  void value(std::string_view key, bool& field) { typed(key, field, env_bool); }
  // The type of the field picks the overload and with it the accepted range; changing a field's
  // type in Config changes how its key is parsed.
  void value(std::string_view key, uint16_t& field) { typed(key, field, env_u16); }
  void value(std::string_view key, uint32_t& field) { typed(key, field, env_u32); }
  void value(std::string_view key, size_t& field) { typed(key, field, env_usize); }
  void value(std::string_view key, float& field) { typed(key, field, env_f32); }
  void value(std::string_view key, double& field) { typed(key, field, env_f64); }

  // Unset stays unset; set, it takes the parsed value.
  void value(std::string_view key, std::optional<bool>& field) {
    // typed() cannot tell an unset key from a value equal to the current one, so the key is looked
    // up first. Without this, an unset key would store an explicit false.
    if (error_ || !env_var(key, env_)) return;
    bool parsed = false;
    typed(key, parsed, env_bool);
    // A value that failed to parse leaves the field as it was, not set to the placeholder false.
    if (!error_) field = parsed;
  }

  // Trimmed text; blank keeps the field.
  void value(std::string_view key, std::string& field) {
    // trimmed() yields nothing after an error, so the text overloads need no check of their own.
    if (auto v = trimmed(key)) field = std::move(*v);
  }
  void value(std::string_view key, std::filesystem::path& field) {
    if (auto v = trimmed(key)) field = std::move(*v);
  }
  void value(std::string_view key, std::optional<std::string>& field) {
    // A blank variable cannot clear an optional that already has a value.
    if (auto v = trimmed(key)) field = std::move(*v);
  }

  // The value exactly as read, even blank.
  void raw(std::string_view key, std::string& field) {
    // env_raw does not go through trimmed(), so the stop after an error has to be checked here.
    if (error_) return;
    if (auto v = env_raw(key, env_)) field = std::move(*v);
  }

  // Raw, but a blank value is an error.
  void host(std::string_view key, std::string& field) {
    if (error_) return;
    auto v = env_raw(key, env_);
    if (!v) return;
    // Blankness is only tested; a host that passes is stored with any surrounding spaces it had.
    if (text::is_blank(*v)) {
      error_ = Error::config(fmt::format("{} must not be empty", key));
      return;
    }
    field = std::move(*v);
  }

  // Trimmed and lower-cased (ASCII), even when that leaves nothing.
  void style(std::string_view key, std::string& field) {
    if (error_) return;
    // " OpenAI " is stored as "openai". Unlike value(), a blank variable replaces the field with
    // an empty string.
    if (auto v = env_raw(key, env_)) field = text::ascii_lowercase(text::trim(*v));
  }

  // Trimmed of white space and NUL characters; stored only when something is left.
  void secret(std::string_view key, std::optional<std::string>& field) {
    auto v = trimmed(key);
    if (!v) return;
    std::string_view s = *v;
    // NULs and white space can alternate, so passes repeat until one removes nothing. NUL, space,
    // "key", space, NUL loses its NULs and then its spaces in the first pass, and the second finds
    // "key" unchanged. An `s` that becomes empty ends the loop in the same way.
    for (std::string_view before; before != s;) {
      before = s;
      while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
      while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
      s = text::trim(s);
    }
    // When nothing is left, a key that was already in the field stays.
    if (!s.empty()) field = std::string(s);
  }

 private:
  // The common gate of the trimmed text readers: after the first error it no longer consults the
  // environment.
  std::optional<std::string> trimmed(std::string_view key) {
    if (error_) return std::nullopt;
    return env_var(key, env_);
  }

  template <class T, class Reader>
  void typed(std::string_view key, T& field, Reader read) {
    if (error_) return;
    // The field goes in as the current value, so an unset key returns it and the assignment below
    // changes nothing.
    auto result = read(key, field, env_);
    if (result)
      field = *result;
    else
      error_ = std::move(result.error());
  }

  const EnvLookup& env_;
  std::optional<Error> error_;
};

}  // namespace

// The order of the reads decides which error is reported when several values are bad. A new field
// needs its line here, with the method that fits how its blanks and spaces are to be treated.
Result<void> Config::apply_env(const EnvLookup& env) {
  Overlay read(env);
  read.host("APP_HOST", app_host);
  read.value("APP_PORT", app_port);
  read.value("LOCAL_API_ENABLED", local_api_enabled);
  // Read as trimmed text: spaces around the password are dropped, and a blank variable keeps the
  // current one.
  read.value("RAG_PASSWORD", rag_password);
  read.value("OBSIDIAN_VAULT", vault_path);
  read.value("SQLITE_PATH", sqlite_path);
  read.value("VECTOR_TABLE_PATH", vector_table_path);
  read.value("TEXT_INDEX_PATH", text_index_path);
  read.value("MODEL_CACHE_DIR", model_cache_dir);
  // Taken byte for byte, so a stray space or an empty value reaches the field.
  read.raw("EMBEDDING_PROVIDER", embedding_provider);
  read.raw("EMBEDDING_MODEL", embedding_model);
  read.value("EMBEDDING_DIM", embedding_dim);
  read.value("LLM_BASE_URL", llm_base_url);
  read.value("LLM_MODEL", llm_model);
  read.secret("LLM_API_KEY", llm_api_key);
  read.style("LLM_API_STYLE", llm_api_style);
  read.value("LLM_TIMEOUT_SECS", llm_timeout_secs);
  read.value("LLM_TEMPERATURE", llm_temperature);
  read.value("LLM_MAX_TOKENS", llm_max_tokens);
  read.value("LLM_FAST_MODEL", llm_fast_model);
  read.value("LLM_DISABLE_THINKING", llm_disable_thinking);
  read.value("TWO_HOP_ENABLED", two_hop_enabled);
  read.value("TWO_HOP_MAX_EXTRA", two_hop_max_extra);
  read.value("VECTOR_RECALL_K", vector_recall_k);
  read.value("BM25_RECALL_K", bm25_recall_k);
  read.value("VECTOR_WEIGHT", vector_weight);
  read.value("BM25_WEIGHT", bm25_weight);
  read.value("RRF_K", rrf_k);
  read.value("FINAL_K", final_k);
  read.value("MAX_CHUNKS_PER_DOC", max_chunks_per_doc);
  read.value("TIME_DECAY_ENABLED", time_decay_enabled);
  read.value("TIME_DECAY_HALF_LIFE", time_decay_half_life);
  read.value("PREFER_OPINION", prefer_opinion);
  read.value("CHUNK_TARGET_TOKENS", chunk_target_tokens);
  read.value("CHUNK_MAX_TOKENS", chunk_max_tokens);
  read.value("CHUNK_OVERLAP_TOKENS", chunk_overlap_tokens);
  read.value("CHUNK_MIN_TOKENS", chunk_min_tokens);
  read.value("EMBED_MAX_TOKENS", embed_max_tokens);
  read.value("EMBED_TITLE_CHARS", embed_title_chars);
  read.value("EMBED_HEADING_CHARS", embed_heading_chars);
  read.value("EMBED_HEADING_LEVELS", embed_heading_levels);
  read.value("HEADING_MAX_CHARS", heading_max_chars);
  read.value("SOURCE_TITLE_MAX_CHARS", source_title_max_chars);
  read.value("CONTEXT_MAX_TOKENS", context_max_tokens);
  read.value("RERANK_ENABLED", rerank_enabled);
  read.raw("RERANK_MODEL", rerank_model);
  read.value("RERANK_WEIGHT", rerank_weight);
  read.value("RERANK_CANDIDATES", rerank_candidates);
  read.value("EXPANSION_ENABLED", expansion_enabled);
  read.value("EXPANSION_LAMBDA", expansion_lambda);
  read.value("EXPANSION_GAMMA", expansion_gamma);
  read.value("EXPANSION_RADIUS", expansion_radius);
  read.value("EXPANSION_MAX_PER_PARENT", expansion_max_per_parent);
  read.value("SHORT_DOC_EXPAND", short_doc_expand);
  read.value("SHORT_DOC_MAX_CHUNKS", short_doc_max_chunks);
  read.value("SHORT_DOC_MAX_CHARS", short_doc_max_chars);
  read.value("NAME_MATCH_ENABLED", name_match_enabled);
  read.value("AUTO_RETRY_ENABLED", auto_retry_enabled);
  read.value("BM25_TITLE_BOOST", bm25_title_boost);
  read.value("BM25_HEADING_BOOST", bm25_heading_boost);
  read.value("BM25_REQUIRE_EXACT_TERMS", bm25_require_exact_terms);
  read.value("VECTOR_INDEX_MIN_ROWS", vector_index_min_rows);
  read.value("EVIDENCE_VECTOR_STRONG_MAX", evidence_vector_strong_max);
  read.value("EVIDENCE_VECTOR_WEAK_MAX", evidence_vector_weak_max);
  read.value("EVIDENCE_BM25_STRONG_MIN", evidence_bm25_strong_min);
  read.value("EVIDENCE_BM25_WEAK_MIN", evidence_bm25_weak_min);
  // Must come before validation, which would otherwise judge a half-laid record and could hide the
  // parse error behind its own.
  if (read.error()) return fail(*read.error());
  // Bounds are checked on the combined record, so fields that no variable touched are checked too.
  return validate();
}

}  // namespace quillmere::config
