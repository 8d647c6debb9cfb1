/*
 * Checks and completes a question or a search query before the engine works on it. Both check_ask
 * and check_search pass their own fields to check_request, which runs the text, view and
 * source-count checks in turn and writes the results back only when all have passed. Lenience
 * affects the view and the count; a blank or overlong text is refused either way. A question then
 * also gets its answer language settled.
 */
#include "engine/request_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/ask.hpp"
#include "engine/search.hpp"
#include "prompt/answer_language.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::engine {

namespace {

// The length is measured after trimming, so white space around a text of exactly kMaxQuestionChars
// does not get it refused.
Result<std::string> checked_question_text(std::string_view label, std::string_view text) {
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) return fail(Error::invalid(fmt::format("the {} must not be empty", label)));
  if (auto checked = check_text_length(label, trimmed, kMaxQuestionChars); !checked)
    return fail(checked.error());
  return trimmed;
}

Result<std::optional<std::size_t>> checked_source_count(std::optional<std::size_t> count,
                                                        Lenience lenience) {
  // An absent count passes through as absent, so the choice is left to a later default.
  if (!count || (*count >= kFewestSources && *count <= kMostSources)) return count;
  // For example, 0 becomes 1 and 50 becomes 20.
  if (lenience == Lenience::Adjust) return std::clamp(*count, kFewestSources, kMostSources);
  return fail(Error::invalid(fmt::format("the number of sources must be between {} and {}",
                                         kFewestSources, kMostSources)));
}

Result<domain::Collection> checked_view(const std::optional<std::string>& view, Lenience lenience) {
  if (!view) return domain::Collection::All;
  if (auto collection = domain::parse_collection(*view)) return *collection;
  // Reached only for a name that was given but not recognised; an absent one was settled above.
  if (lenience == Lenience::Adjust) return domain::Collection::All;
  return fail(Error::invalid(
      fmt::format("unknown knowledge view: {} (expected all / my_opinion_lib / material_lib / "
                  "timeline_lib / archive_lib)",
                  *view)));
}

}  // namespace

Result<void> check_text_length(std::string_view label, std::string_view text,
                               std::size_t max_chars) {
  // Counts characters, not bytes, so a text in a script that needs three bytes for each character
  // gets the same allowance as plain ASCII.
  const std::size_t chars = text::utf8::char_count(text);
  if (chars <= max_chars) return {};
  return fail(Error::invalid(
      fmt::format("the {} is {} characters long; shorten it to at most {} characters", label, chars,
                  max_chars)));
}

Result<void> check_request(std::string_view label, std::string& text,
                           const std::optional<std::string>& view_name, domain::Collection& view,
                           std::optional<std::size_t>& limit, Lenience lenience) {
  auto checked_text = checked_question_text(label, text);
  if (!checked_text) return fail(checked_text.error());
  auto collection = checked_view(view_name, lenience);
  if (!collection) return fail(collection.error());
  auto count = checked_source_count(limit, lenience);
  if (!count) return fail(count.error());
  // The request is written only from here on, after the last check that can fail, so a refused
  // request keeps the values the caller sent.
  text = std::move(*checked_text);
  view = *collection;
  limit = *count;
  return {};
}

Result<void> check_ask(AskRequest& request, Lenience lenience) {
  auto checked = check_request("question", request.question, request.view, request.options.view,
                               request.options.limit, lenience);
  // Must follow the check, so that the language is detected from the trimmed question; after a
  // failure the language is left as it was sent.
  if (checked) request.options.lang = answer_language(request.options.lang, request.question);
  return checked;
}

std::optional<std::string> answer_language(const std::optional<std::string>& lang,
                                           std::string_view question) {
  // Absent, empty and "auto" all mean detection. The comparison is exact, so another value, "Auto"
  // included, is passed on unchanged.
  if (!lang || lang->empty() || *lang == "auto") return prompt::detect_answer_language(question);
  return lang;
}

Result<void> check_search(SearchRequest& request, Lenience lenience) {
  return check_request("query", request.query, request.view, request.retrieval.view,
                       request.retrieval.limit, lenience);
}

}  // namespace quillmere::engine
