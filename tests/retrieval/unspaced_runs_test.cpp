// Keyword mode over notes in Chinese and Japanese: a run copied from a note, or an inner part
// of it, finds the note however the dictionary cut the run and the note into words, and the
// same characters in another order are no evidence for it.
#include <gtest/gtest.h>

#include "retrieval/retrieve.hpp"
#include "support/fixture_kb.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::retrieval {
namespace {

using quillmere::testing::FixtureKb;
using quillmere::testing::ok;

// Each answer note beside notes that hold the words of the runs asked about more often, but
// never the runs themselves.
class UnspacedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    kb_.add_note({.path = "zh/beida.md",
                  .title = "beida",
                  .chunks = {{"我们在北京大学生活了三年，每天早上去湖边跑步。"}}});
    kb_.add_note({.path = "zh/campus.md",
                  .title = "campus",
                  .chunks = {{"大学三年，每天生活在大学里。三年的生活，每天都在大学，"
                              "大学的生活很方便。"}}});
    kb_.add_note({.path = "zh/school.md",
                  .title = "school",
                  .chunks = {{"上大学以后生活变了，大学的生活比高中自由。每天都很早起床。"}}});
    kb_.add_note({.path = "ja/password.md",
                  .title = "password",
                  .chunks = {{"パスワードを忘れた場合はサポートに連絡してください。"
                              "新しいアカウントの作成には数日かかります。"
                              "メールアドレスの確認も必要です。"}}});
    kb_.add_note({.path = "ja/forget.md",
                  .title = "forget",
                  .chunks = {{"鍵を忘れた場合は管理人に。傘を忘れた場合は駅に。"}}});
    kb_.add_note({.path = "ja/cleanup.md",
                  .title = "cleanup",
                  .chunks = {{"古いログは毎週まとめて圧縮します。容量が足りなくなったら、"
                              "不要なファイルを削除します。作業の前には必ずバックアップを"
                              "取ってください。"}}});
    kb_.add_note({.path = "ja/files.md",
                  .title = "files",
                  .chunks = {{"削除しますか？ファイルを保存します。ファイルを開きます。"}}});
    kb_.add_note({.path = "ja/word.md",
                  .title = "word",
                  .chunks = {{"ワードで文書を作る。ワードの表を使う。ワードは便利だ。"}}});
  }

  RetrievalOutcome keyword_search(const char* question) {
    RetrievalRequest request;
    request.mode = domain::RetrievalMode::Keyword;
    return ok(kb_.retrieve(question, request));
  }

  quillmere::testing::TempDir dir_;
  FixtureKb kb_{dir_.path()};
};

TEST_F(UnspacedRuns, ARunAndAnInnerPartOfItFindTheirNoteFirst) {
  struct Case {
    const char* question;
    const char* path;
  };
  const Case cases[] = {
      {"京大学生活了三年，每天早", "zh/beida.md"},  // the run, cut inside words at both ends
      {"大学生活了三", "zh/beida.md"},              // an inner part of it
      {"スワードを忘れた場合はサポー", "ja/password.md"},
      {"スワードを忘れた場合", "ja/password.md"},
      {"要なファイルを削除しま", "ja/cleanup.md"},
      {"ファイルを削除しま", "ja/cleanup.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const RetrievalOutcome outcome = keyword_search(c.question);
    EXPECT_NE(outcome.evidence, EvidenceStatus::NoEvidence);
    ASSERT_FALSE(outcome.hits.empty());
    EXPECT_EQ(outcome.hits[0].source_path, c.path);
  }
}

TEST_F(UnspacedRuns, TheRunsCharactersInAnotherOrderAreNoEvidence) {
  for (const char* anagram : {"年三了活生学大京", "活了生三学年大", "合はれ忘たを場"}) {
    SCOPED_TRACE(anagram);
    const RetrievalOutcome outcome = keyword_search(anagram);
    EXPECT_EQ(outcome.evidence, EvidenceStatus::NoEvidence);
    for (const SearchHit& hit : outcome.hits)
      EXPECT_TRUE(hit.source_path != "zh/beida.md" && hit.source_path != "ja/password.md")
          << hit.source_path;
  }
}

}  // namespace
}  // namespace quillmere::retrieval
