/*
 * Checks the functions that derive a note's title, file stem, link and source type from its path
 * and body. They take strings and return values, so no vault or database is needed and the cases
 * can run in any order. Titles and source types run through tables whose row order means nothing,
 * while the order of the rules inside the tested functions is what many rows pin down.
 */
#include <gtest/gtest.h>

#include "ingestion/pipeline/document_metadata.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

using domain::SourceType;

TEST(DocumentTitle, FromFirstHeadingElseFileStem) {
  struct Case {
    std::string body;
    std::string title;
  };
  // The inner dot and blanks are deliberate: the fallback title must lose only ".md" and keep
  // "1.2".
  const std::string rel_path = "notes/release 1.2 plan.md";
  std::string forty_blank_lines(40, '\n');
  const Case cases[] = {
      {"# Weekly review\ntext", "Weekly review"},
      {"\n  ## **Plan**\n# Later", "Plan"},
      {"### `notes.txt`", "notes.txt"},
      {"#project\nbody", "project"},                       // no blank needed after the hashes
      {"####### seven\n# Six", "Six"},                     // 7 hashes do not count
      {"#   \n# Next", "Next"},                            // nothing after the hashes
      {"# // not a title\n# Usable", "release 1.2 plan"},  // only the first candidate is tried
      {"# def main():", "release 1.2 plan"},
      {"# import os", "release 1.2 plan"},
      {"# fn run", "release 1.2 plan"},
      {"# class A", "release 1.2 plan"},
      {"# /* c */", "release 1.2 plan"},
      {"# a ~~~ b", "release 1.2 plan"},
      {"# ** ##x **", "release 1.2 plan"},  // begins with "#" once cleaned
      {"# ***", "release 1.2 plan"},
      {forty_blank_lines + "# Too late", "release 1.2 plan"},
      {std::string(39, '\n') + "# Just in time", "Just in time"},
      {"no heading", "release 1.2 plan"},
      {"# Windows line\r\nrest", "Windows line"},
      {"```python\n# Dog\n```\n# Pets", "Pets"},  // no heading inside fenced code
      {"~~~\r\n# Dog\r\n~~~\r\n# Pets", "Pets"},
      {"```\n# Dog", "release 1.2 plan"},  // a fence never closed runs to the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The maximum of 200 is above the length of every title here, so these rows test the choice of
    // heading and not the length rule.
    EXPECT_EQ(document_title(c.body, rel_path, 200), c.title);
  }
}

TEST(DocumentTitle, MaximumCountsCharacters) {
  EXPECT_EQ(clean_title_candidate("12345678", 8), "12345678");
  // A candidate over the maximum is refused, not cut.
  EXPECT_EQ(clean_title_candidate("123456789", 8), std::nullopt);
  // Eight characters but 24 bytes in UTF-8, so a limit counted in bytes would refuse it.
  EXPECT_EQ(clean_title_candidate("八个中文字符标题", 8), "八个中文字符标题");
  EXPECT_EQ(clean_title_candidate("九个中文字符的标题", 8), std::nullopt);
  EXPECT_EQ(clean_title_candidate(std::nullopt, 8), std::nullopt);
  // The length is taken after cleaning: 15 characters come in, and the 7 left fit the limit of 8.
  EXPECT_EQ(clean_title_candidate("  _~Defined~_  ", 8), "Defined");
  EXPECT_EQ(clean_title_candidate("define", 8), "define");  // "def " needs the blank
}

TEST(FileStem, CutsTheLastExtensionOfTheLastSegment) {
  EXPECT_EQ(file_stem("notes/release 1.2 plan.md"), "release 1.2 plan");
  EXPECT_EQ(file_stem("a/b/x.tar.md"), "x.tar");
  EXPECT_EQ(file_stem("top.txt"), "top");
  // The dot belongs to the folder, so cutting at the last dot of the whole path would give the
  // wrong stem.
  EXPECT_EQ(file_stem("v1.0/README"), "README");
}

TEST(ObsidianUri, PercentEncodesBytesOutsideTheUnreservedSet) {
  EXPECT_EQ(obsidian_uri("Notes/Meeting 2024.md"), "obsidian://open?file=Notes/Meeting%202024.md");
  // The letter é is two bytes in UTF-8 and each becomes its own escape, while the slash stays as
  // the path separator.
  EXPECT_EQ(obsidian_uri("caf\u00e9/a-b_c.~d.md"), "obsidian://open?file=caf%C3%A9/a-b_c.~d.md");
  EXPECT_EQ(obsidian_uri("a&b=c#d?e+f%.md"), "obsidian://open?file=a%26b%3Dc%23d%3Fe%2Bf%25.md");
  EXPECT_EQ(obsidian_uri("中.md"), "obsidian://open?file=%E4%B8%AD.md");
}

TEST(InferSourceType, FirstMatchingWordListDecides) {
  struct Case {
    std::string rel_path, ext;
    SourceType type;
  };
  // Some paths match two lists and so fix their order: "CHAT/Daily.md" is a chat before a journal,
  // and "projects/reading-list.md" is reading before a project. The extension decides only when no
  // word matches, giving Other for txt and Note for md and markdown.
  const Case cases[] = {
      {"Notes/Meeting 2024.md", "md", SourceType::Meeting},
      {"projects/reading-list.md", "md", SourceType::Reading},
      {"chatgpt-export.md", "md", SourceType::Chat},
      {"CHAT/Daily.md", "md", SourceType::Chat},
      {"Journal/2024.txt", "txt", SourceType::Journal},
      {"日记/周一.md", "md", SourceType::Journal},
      {"会议纪要.md", "md", SourceType::Meeting},
      {"web/网页剪藏.md", "md", SourceType::Webclip},
      {"Clippings/x.md", "md", SourceType::Webclip},
      {"读书笔记.markdown", "markdown", SourceType::Reading},
      {"项目/计划.md", "md", SourceType::Project},
      {"DAILY-notes.md", "md", SourceType::Journal},
      {"misc/list.txt", "txt", SourceType::Other},
      {"misc/list.md", "md", SourceType::Note},
      {"misc/list.markdown", "markdown", SourceType::Note},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_source_type(c.rel_path, c.ext), c.type) << c.rel_path;
  }
}

}  // namespace
}  // namespace quillmere::ingestion::pipeline
