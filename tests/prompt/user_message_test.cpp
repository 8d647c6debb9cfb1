/*
 * Pins the whole user message for the three evidence states: introduction, an optional note on the
 * evidence, the context between two banners, the question and an optional hint. The full text is
 * compared, so blank lines between the parts count too.
 */
#include "prompt/user_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::prompt {
namespace {

using retrieval::EvidenceStatus;

constexpr std::string_view kContext = "[S1] 标题：笔记\n正文\n\n[S2] 标题：另一篇\n内容";

TEST(UserMessage, FoundEvidenceWithoutHint) {
  EXPECT_EQ(user_message("分发怎么做？", kContext, EvidenceStatus::Found, std::nullopt),
            "以下是来自用户砚汀的检索结果，请基于它们回答问题。\n"
            "\n"
            "======== 知识库资料开始 ========\n"
            "[S1] 标题：笔记\n正文\n\n[S2] 标题：另一篇\n内容\n"
            "======== 知识库资料结束 ========\n"
            "\n"
            "用户问题：分发怎么做？");
}

TEST(UserMessage, WeakEvidenceNoteComesBeforeTheBanners) {
  EXPECT_EQ(
      user_message("Q", "ctx", EvidenceStatus::WeakEvidence, std::nullopt),
      "以下是来自用户砚汀的检索结果，请基于它们回答问题。\n"
      "\n"
      "注意：本次检索到的证据相关性偏弱，请在回答中明确说明这一点，不要把弱证据表述成确定结论。\n"
      "\n"
      "======== 知识库资料开始 ========\n"
      "ctx\n"
      "======== 知识库资料结束 ========\n"
      "\n"
      "用户问题：Q");
}

// The question keeps its outer spaces, and an empty context still takes up one empty line between
// the banners. The hint follows after a blank line, with no line break at the end.
TEST(UserMessage, NoEvidenceWithHintAndEmptyContext) {
  EXPECT_EQ(user_message(" Q ", "", EvidenceStatus::NoEvidence, "HINT"),
            "以下是来自用户砚汀的检索结果，请基于它们回答问题。\n"
            "\n"
            "注意：本次没有检索到任何证据，请直接说明知识库中没有足够依据。\n"
            "\n"
            "======== 知识库资料开始 ========\n"
            "\n"
            "======== 知识库资料结束 ========\n"
            "\n"
            "用户问题： Q \n"
            "\n"
            "HINT");
}

}  // namespace
}  // namespace quillmere::prompt
