// Questions as people type them, in seven shapes: Chinese sentences of function words around
// one to three content words, English ones, a mixed one and two bare words. Every benchmark
// that asks questions builds them here, so their figures describe the same questions.
//
//   std::string q = natural_question(i % kQuestionShapes, {.chinese = next, .latin = next});
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::bench {

inline constexpr size_t kQuestionShapes = 7;

// The content words a shape asks for, in the order it uses them; each call gives the next.
struct ShapeWords {
  std::function<std::string()> chinese;
  // For the English shapes; a corpus without Latin words may give Chinese ones here, as a
  // bilingual user's mixed question.
  std::function<std::string()> latin;
};

// Shape `shape % kQuestionShapes` filled with `words`; at most three words are drawn.
std::string natural_question(size_t shape, const ShapeWords& words);

// A short ASCII name of the shape, for report columns ("about_both", "what_is", ...).
std::string_view question_shape_name(size_t shape);

}  // namespace quillmere::bench
