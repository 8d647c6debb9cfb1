// The content words of a question and how much of them a hit holds. Evidence rests on these
// words: a chunk that matched only a question's function words ("what", "is", "the", "的")
// holds nothing the question asks about, however rare those words are in the vault.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::retrieval {

// An article, pronoun, auxiliary, preposition, conjunction or question word of the languages
// notes are commonly written in ("the", "de", "и", "的"), lower-case.
bool is_function_word(std::string_view word);

class ContentWords {
 public:
  // The question's keyword terms (segmented, lower-case, two or more characters, stop words
  // dropped) without the function words of the languages notes are commonly written in; a
  // question without any keeps its single Chinese characters. `phrase` is the question
  // itself, lower-case, without the punctuation around it.
  explicit ContentWords(std::string_view question);

  const std::vector<std::string>& words() const { return words_; }

  // AllWords: the passage holds the question as a phrase; or each of its runs of Han and
  // kana as it stands and every content word outside them; or every content word, when the
  // question has any of two or more characters (single characters anywhere in a passage,
  // like the letters of a reordered run, are not the question's words). NoWords: neither the
  // passage nor its note's title holds a content word (always so for a question without
  // any, unless the passage holds the phrase). Both texts are lower-case.
  ContentMatch match(std::string_view passage, std::string_view title = {}) const;

 private:
  std::vector<std::string> words_;
  std::string phrase_;
  std::vector<std::string> runs_;          // of Han and kana
  std::vector<std::string> words_beside_;  // the content words outside those runs
  bool single_characters_ = false;         // words_ are the question's single characters
};

// Sets every hit's content match: its chunk text and heading are the passage.
void mark_content_matches(std::span<SearchHit> hits, const ContentWords& content);

}  // namespace quillmere::retrieval
