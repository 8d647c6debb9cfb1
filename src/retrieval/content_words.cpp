/*
 * Judges how much of a question's wording a search hit contains. The ContentWords constructor
 * reduces the question to its content words, the whole phrase, its Han and kana runs and the words
 * outside those runs. match tests these against a passage from the strongest evidence to the
 * weakest, and mark_content_matches stores the verdict on each hit. Comparison is by exact bytes,
 * so both sides have to be lower-cased first.
 */
#include "retrieval/content_words.hpp"

#include <algorithm>
#include <array>

#include "retrieval/query_terms.hpp"
#include "retrieval/text_rules.hpp"
#include "text/char_bigrams.hpp"
#include "text/segment.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::retrieval {
namespace {

// For a shorter question phrase_ stays empty, which match takes as having no phrase to look for.
constexpr size_t kMinPhraseChars = 2;

// Articles, pronouns, auxiliaries, prepositions, conjunctions and question words, compared
// after lower-casing. The keyword terms already drop the Chinese stop words.
// clang-format off
constexpr auto kFunctionWords = std::to_array<std::string_view>({
    // Chinese characters that are words of their own
    "的", "了", "是", "吗", "呢", "吧", "啊", "我", "你", "他", "她", "它",
    "在", "和", "有", "也", "都", "就", "这", "那", "么", "不", "谁",
    // English
    "about", "after", "again", "all", "also", "am", "an", "and", "any", "are", "as", "at", "be",
    "been", "being", "but", "by", "can", "could", "did", "do", "does", "doing", "for", "from",
    "had", "has", "have", "having", "he", "her", "here", "hers", "him", "his", "how", "if", "in",
    "into", "is", "it", "its", "me", "might", "more", "most", "much", "must", "my", "no", "nor",
    "not", "of", "off", "on", "or", "our", "ours", "shall", "she", "should", "so", "some", "such",
    "than", "that", "the", "their", "them", "then", "there", "these", "they", "this", "those",
    "to", "too", "us", "very", "was", "we", "were", "what", "when", "where", "which", "while",
    "who", "whom", "whose", "why", "will", "with", "would", "you", "your",
    // German
    "aber", "als", "auch", "auf", "aus", "bei", "bin", "bist", "das", "dass", "dem", "den", "der",
    "des", "die", "du", "ein", "eine", "einem", "einen", "einer", "eines", "er", "es", "für",
    "hat", "haben", "ich", "ihr", "im", "ist", "kann", "man", "mit", "nach", "nicht", "noch",
    "oder", "sich", "sie", "sind", "und", "uns", "von", "vom", "war", "warum", "was", "welche",
    "welcher", "welches", "wer", "wie", "wir", "wird", "wo", "zu", "zum", "zur", "über",
    // French
    "au", "aux", "avec", "ce", "ces", "cette", "comment", "dans", "de", "des", "du", "elle", "est",
    "est-ce", "et", "il", "ils", "je", "la", "le", "les", "leur", "ma", "mais", "mes", "mon", "ne",
    "nous", "où", "par", "pas", "pour", "pourquoi", "quand", "que", "quel", "quelle", "qui",
    "quoi", "sa", "se", "ses", "son", "sont", "sur", "ta", "te", "tu", "un", "une", "vous",
    // Spanish and Italian
    "cómo", "con", "cuál", "del", "dónde", "el", "ella", "en", "es", "las", "los", "para", "por",
    "qué", "quién", "su", "una", "che", "chi", "come", "della", "di", "dove", "il", "per", "sono",
    // Russian
    "а", "без", "был", "была", "были", "было", "быть", "в", "вы", "где", "да", "для", "до", "его",
    "ее", "её", "если", "есть", "же", "за", "и", "из", "или", "их", "к", "как", "какая", "какие",
    "какой", "когда", "кто", "ли", "мы", "на", "не", "нет", "но", "о", "об", "он", "она", "они",
    "от", "по", "почему", "при", "с", "сколько", "так", "то", "ты", "у", "что", "это", "этот", "я",
});
// clang-format on

// The text holds `word` at the start of a word of a spaced script (so "chain" holds in
// "chains", not in "unchained"), or anywhere in a script written without blanks.
bool holds_word(std::string_view text, std::string_view word) {
  // Only the first character of the word decides. A word from a script without blanks may match
  // anywhere, since nothing in the text marks where its words begin.
  const bool check_start = is_spaced_word_character(first_char(word));
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // A hit in the middle of a word does not end the search, because a later one may stand at a
    // word start: "unchained chain" holds "chain" through its second occurrence.
    if (check_start && is_spaced_word_character(last_char(text.substr(0, at)))) continue;
    return true;
  }
  return false;
}

// The question's single Chinese characters that are not function words.
std::vector<std::string> single_characters(std::string_view question) {
  std::vector<std::string> words;
  const std::string segmented = text::segment_words(question);
  for (std::string_view piece : split_white_space(segmented)) {
    std::string word = lowercase(strip_to_word(piece, ""));
    // The length is tested first, so first_char is not called on a piece that stripping left
    // empty. The last test keeps each character once, in question order.
    if (text::utf8::char_count(word) == 1 && is_unspaced_script(first_char(word)) &&
        !is_function_word(word) && std::find(words.begin(), words.end(), word) == words.end())
      words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

bool is_function_word(std::string_view word) {
  // The match is exact and the list is in lower case, so callers must lower-case the word. Words
  // listed under two languages do no harm in a linear search.
  return std::find(kFunctionWords.begin(), kFunctionWords.end(), word) != kFunctionWords.end();
}

ContentWords::ContentWords(std::string_view question) {
  const std::string segmented = text::segment_words(question);
  std::string_view rest = segmented;
  // rest is a view into segmented, so that string must outlive the loop.
  while (auto term = keyword_terms_next(rest)) {
    if (!is_function_word(*term) && std::find(words_.begin(), words_.end(), *term) == words_.end())
      words_.push_back(std::move(*term));
  }
  // A question without any usable keyword falls back to single characters. The flag records this
  // weaker evidence, so that match does not report AllWords merely because all of them occur.
  if (words_.empty()) {
    words_ = single_characters(question);
    single_characters_ = true;
  }
  // The phrase keeps its function words and inner blanks, so it matches only where the passage
  // repeats the question's wording.
  std::string phrase = lowercase(strip_to_word(text::trim(question), ""));
  if (text::utf8::char_count(phrase) >= kMinPhraseChars) phrase_ = std::move(phrase);
  for (std::string_view run : text::han_kana_runs(question)) runs_.emplace_back(run);
  // These are the words the runs do not cover, such as a Latin product name inside a Chinese
  // question. match requires them alongside the runs.
  for (const std::string& word : words_)
    if (text::han_kana_runs(word).empty()) words_beside_.push_back(word);
}

ContentMatch ContentWords::match(std::string_view passage, std::string_view title) const {
  // Passage and title are expected in lower case, as mark_content_matches supplies them. The whole
  // phrase settles the result before any single word is counted.
  if (!phrase_.empty() && holds_word(passage, phrase_)) return ContentMatch::AllWords;
  size_t held = 0;
  for (const std::string& word : words_)
    if (holds_word(passage, word)) ++held;
  auto holds_all = [&](const std::vector<std::string>& parts) {
    return std::ranges::all_of(parts,
                               [&](const std::string& part) { return holds_word(passage, part); });
  };
  // Whole runs are compared as written in the question, so this path does not depend on how the
  // segmenter cut them into words. Demanding words_beside_ as well stops a passage with the right
  // runs but a missing Latin word from counting as complete.
  if (held > 0 && !runs_.empty() && holds_all(runs_) && holds_all(words_beside_))
    return ContentMatch::AllWords;
  // If a question has the two words "rust" and "channel" and the passage holds only "rust", held
  // is 1 of 2 and the result falls through to SomeWords.
  if (held > 0 && held == words_.size() && !single_characters_) return ContentMatch::AllWords;
  if (held > 0) return ContentMatch::SomeWords;
  // The title is consulted only when the passage holds none of the words, and even a title with
  // all of them yields no more than SomeWords.
  for (const std::string& word : words_)
    if (holds_word(title, word)) return ContentMatch::SomeWords;
  return ContentMatch::NoWords;
}

void mark_content_matches(std::span<SearchHit> hits, const ContentWords& content) {
  for (SearchHit& hit : hits) {
    // The heading is added to a copy, so the hit's own text is unchanged. The line break keeps the
    // first heading word from fusing with the last word of the chunk, which would hide its word
    // start from holds_word.
    std::string passage = hit.chunk_text;
    if (hit.heading_path) (passage += '\n') += *hit.heading_path;
    hit.content_match = content.match(lowercase(passage), lowercase(hit.source_title));
  }
}

}  // namespace quillmere::retrieval
