/*
 * Renders an ask's response as plain text: question and result lines come first, then the answer,
 * with the degrade note, sources and citation note added just when there is something to show.
 */
#include "mcp/engine_tools/ask_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mcp/engine_tools/search_words.hpp"

namespace quillmere::mcp::engine_tools {

using services::chat_service::AnswerKind;

std::string_view answer_kind_text(AnswerKind kind) {
  // There is no default case, so compilers can warn when a new kind is not handled; the return
  // below covers values outside the enumeration.
  switch (kind) {
    case AnswerKind::Answered:
      return "answered";
    case AnswerKind::Refused:
      return "not enough evidence in the knowledge base; refused";
    case AnswerKind::RetrievalOnly:
      return "no LLM configured; retrieval results below";
    case AnswerKind::LlmError:
      return "the LLM call failed; degraded to retrieval results";
  }
  return "";
}

std::string format_ask_report(const engine::AskResponse& answer) {
  std::string text = fmt::format("question: {}\nresult: {} (evidence {})\n", answer.question,
                                 answer_kind_text(answer.kind), evidence_label(answer.status));
  if (answer.degrade_reason) text += fmt::format("note: {}\n", *answer.degrade_reason);
  text += fmt::format("\n{}\n", answer.answer);
  if (!answer.sources.empty()) text += "\nsources:\n";
  // Sources are numbered from 1: a first source titled T at notes/t.md becomes "  [1] T
  // (notes/t.md)".
  for (size_t i = 0; i < answer.sources.size(); ++i)
    text += fmt::format("  [{}] {} ({})\n", i + 1, answer.sources[i].source_title,
                        answer.sources[i].source_path);
  if (!answer.invalid_citations.empty())
    text +=
        fmt::format("\nnote: the model cited non-existent markers {}; the backend removed them.\n",
                    fmt::join(answer.invalid_citations, " "));
  return text;
}

}  // namespace quillmere::mcp::engine_tools
