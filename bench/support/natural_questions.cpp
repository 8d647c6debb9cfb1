/*
 * Builds a question by walking a pattern from a fixed table, copying plain bytes and calling the
 * caller's word sources at the placeholders. The name lookup wraps the shape number in the same
 * way, so a number's name and question belong together.
 */
#include "support/natural_questions.hpp"

#include <array>

namespace quillmere::bench {
namespace {

struct Shape {
  std::string_view name;
  // "{z}" takes a Chinese word, "{e}" a Latin one, left to right.
  std::string_view pattern;
};

constexpr std::array<Shape, kQuestionShapes> kShapes = {{
    {"about_both", "我的笔记里有没有关于{z}和{z}的内容"},
    {"what_is", "{z}是什么"},
    {"how_do_i", "how do I {e} the {e} in {e}"},
    {"where_noted", "上次{z}的{z}在哪里记录的"},
    {"bare_words", "{e} {e}"},
    {"why_and_fix", "为什么{z}会{z}，有什么{z}的办法"},
    {"what_of", "what is the {e} of {z} {e}"},
}};

}  // namespace

std::string natural_question(size_t shape, const ShapeWords& words) {
  const std::string_view pattern = kShapes[shape % kQuestionShapes].pattern;
  std::string question;
  for (size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at, 3) == "{z}" || pattern.substr(at, 3) == "{e}") {
      question += pattern[at + 1] == 'z' ? words.chinese() : words.latin();
      at += 3;
    } else {
      // Copying byte by byte keeps Chinese characters whole, since no byte of a multi-byte UTF-8
      // character equals '{'.
      question += pattern[at++];
    }
  }
  return question;
}

std::string_view question_shape_name(size_t shape) {
  return kShapes[shape % kQuestionShapes].name;
}

}  // namespace quillmere::bench
