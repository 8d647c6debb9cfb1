// The text an agent reads for one answered question, for every kind of answer record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/engine_tools/ask_tool.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using retrieval::EvidenceStatus;
using services::chat_service::AnswerKind;

// Pins the whole text that format_ask_report makes from an answer record, without an engine or a
// model. report_cases() builds the records with record() and source(), adds the optional parts a
// case is about, and pairs each with its full expected text. The comparison is of whole strings,
// so a changed word, blank line or order of the pieces fails a case.
retrieval::SourceCard source(std::string title, std::string path) {
  retrieval::SourceCard card;
  card.source_title = std::move(title);
  card.source_path = std::move(path);
  return card;
}

struct ReportCase {
  const char* name;
  engine::AskResponse answer;
  std::string expected;
};

// Sets only what each case needs. The degrade reason, sources and invalid citations stay at their
// defaults, and a case fills in those whose lines it wants to see in the report.
engine::AskResponse record(AnswerKind kind, EvidenceStatus status, std::string answer_text) {
  engine::AskResponse answer;
  answer.kind = kind;
  answer.status = status;
  answer.question = "How much sun do tomatoes need?";
  answer.answer = std::move(answer_text);
  return answer;
}

std::vector<ReportCase> report_cases() {
  std::vector<ReportCase> cases;

  engine::AskResponse answered =
      record(AnswerKind::Answered, EvidenceStatus::Found, "Six hours [1], staked early [2].");
  // Sources are numbered from 1 by their position, matching the [1] and [2] in the answer, and
  // non-ASCII titles and paths come out unchanged.
  answered.sources = {source("Tomatoes", "garden.md"), source("周会", "projects/会议.md")};
  answered.invalid_citations = {"S7", "S9"};
  cases.push_back({"answered_with_sources_and_removed_markers", answered,
                   "question: How much sun do tomatoes need?\n"
                   "result: answered (evidence strong)\n"
                   "\nSix hours [1], staked early [2].\n"
                   "\nsources:\n"
                   "  [1] Tomatoes (garden.md)\n"
                   "  [2] 周会 (projects/会议.md)\n"
                   "\nnote: the model cited non-existent markers S7 S9; the backend removed "
                   "them.\n"});

  // With no reason, sources or invalid markers set, the report ends after the answer: no empty
  // heading or note is left behind.
  cases.push_back({"refused_without_sources",
                   record(AnswerKind::Refused, EvidenceStatus::NoEvidence, "Not enough evidence."),
                   "question: How much sun do tomatoes need?\n"
                   "result: not enough evidence in the knowledge base; refused (evidence none)\n"
                   "\nNot enough evidence.\n"});

  // An empty answer still keeps its blank line and line end, which is why a bare pair of newlines
  // stands between the note and the sources.
  engine::AskResponse retrieval_only =
      record(AnswerKind::RetrievalOnly, EvidenceStatus::WeakEvidence, "");
  retrieval_only.degrade_reason =
      "LLM is not configured; returning retrieval results and sources only";
  retrieval_only.sources = {source("Tomatoes", "garden.md")};
  cases.push_back({"retrieval_only_with_note", retrieval_only,
                   "question: How much sun do tomatoes need?\n"
                   "result: no LLM configured; retrieval results below (evidence weak (partly "
                   "relevant; verify))\n"
                   "note: LLM is not configured; returning retrieval results and sources only\n"
                   "\n\n"
                   "\nsources:\n"
                   "  [1] Tomatoes (garden.md)\n"});

  engine::AskResponse failed = record(AnswerKind::LlmError, EvidenceStatus::Found, "");
  // The reason has the same words as the result line for this kind, and the report prints both:
  // the note is not dropped as a duplicate.
  failed.degrade_reason = "the LLM call failed; degraded to retrieval results";
  // A single marker keeps the plural wording, "markers S3".
  failed.invalid_citations = {"S3"};
  cases.push_back({"llm_error_with_single_marker", failed,
                   "question: How much sun do tomatoes need?\n"
                   "result: the LLM call failed; degraded to retrieval results (evidence strong)\n"
                   "note: the LLM call failed; degraded to retrieval results\n"
                   "\n\n"
                   "\nnote: the model cited non-existent markers S3; the backend removed them.\n"});
  return cases;
}

TEST(AskReport, ComposesEachPieceUnderItsCondition) {
  for (const ReportCase& c : report_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_ask_report(c.answer), c.expected);
  }
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
