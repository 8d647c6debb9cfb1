/*
 * Lays out the user message in a fixed order: preamble, an optional note on the evidence, the
 * context between its banners, the question, and the optional hint. The status only decides
 * whether a note appears; the context is inserted whatever the status is.
 */
#include "prompt/user_message.hpp"

namespace quillmere::prompt {
namespace {

using retrieval::EvidenceStatus;

constexpr std::string_view kPreamble = "以下是来自用户砚汀的检索结果，请基于它们回答问题。";
constexpr std::string_view kWeakEvidenceNote =
    "注意：本次检索到的证据相关性偏弱，请在回答中明确说明这一点，不要把弱证据表述成确定结论。";
constexpr std::string_view kNoEvidenceNote =
    "注意：本次没有检索到任何证据，请直接说明知识库中没有足够依据。";
constexpr std::string_view kOpeningBanner = "======== 知识库资料开始 ========";
constexpr std::string_view kClosingBanner = "======== 知识库资料结束 ========";
constexpr std::string_view kQuestionLabel = "用户问题：";

// An empty view means that no note is needed, and the caller tests for exactly that.
std::string_view evidence_note(EvidenceStatus evidence) {
  switch (evidence) {
    case EvidenceStatus::Found:
      return {};
    case EvidenceStatus::WeakEvidence:
      return kWeakEvidenceNote;
    case EvidenceStatus::NoEvidence:
      return kNoEvidenceNote;
  }
  return {};
}

}  // namespace

std::string user_message(std::string_view question, std::string_view context,
                         EvidenceStatus evidence, std::optional<std::string_view> hint) {
  std::string message;
  message += kPreamble;
  message += '\n';
  // The line feeds around the note keep one blank line on each side of it; without a note, a
  // single blank line separates preamble and banner.
  if (std::string_view note = evidence_note(evidence); !note.empty()) {
    message += '\n';
    message += note;
    message += '\n';
  }
  message += '\n';
  message += kOpeningBanner;
  message += '\n';
  message += context;
  message += '\n';
  message += kClosingBanner;
  message += "\n\n";
  message += kQuestionLabel;
  message += question;
  if (hint) {
    message += "\n\n";
    message += *hint;
  }
  return message;
}

}  // namespace quillmere::prompt
