// Deterministic synthetic vaults for the pipeline tests and the ingest benchmark: nested
// folders (Chinese names among them), every kind of front matter (valid, broken, not
// closed, missing), Chinese and English prose, headings, code blocks and very long lines.
// Every note carries the word "marker<index>" once, for full-text checks.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

struct GeneratedNote {
  std::string rel_path;
  std::string text;
};

inline constexpr std::array<std::string_view, 6> kVaultFolders = {
    "", "projects/alpha/", "日记/2024/", "reading/books/deep/", "meeting/", "inbox notes/"};

inline std::string front_matter_for(size_t index) {
  switch (index % 5) {
    case 0:
      return fmt::format(
          "---\ntags: [alpha, 笔记, t{}]\nknowledge_stage: opinion\nimportance: {}\n"
          "expire_at: 2031-01-0{}\n---\n",
          index % 3, 1 + index % 5, 1 + index % 9);
    case 1:
      return "---\ntags:\n  - beta\n  - \"quoted tag\"\nstage: digest\n---\n";
    case 2:  // broken values: warnings, never errors
      return "---\nimportance: very high\nknowledge_stage: someday\nthis line has no colon\n---\n";
    case 3:  // never closed: treated as no metadata
      return "---\ntags: [lost]\n";
    default:
      return "";
  }
}

inline std::string chinese_sentence(std::mt19937& rng) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "知识", "笔记", "检索", "向量", "模型", "问题", "答案", "文档",
      "本地", "系统", "数据", "时间", "项目", "会议", "阅读", "思考"};
  std::string s;
  size_t words = 8 + rng() % 12;
  for (size_t i = 0; i < words; ++i) s += kWords[rng() % kWords.size()];
  return s + "。";
}

inline std::string english_sentence(std::mt19937& rng) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "the",   "vault", "search", "index", "model", "question", "answer", "chunk",
      "notes", "local", "data",   "time",  "world", "people",   "work",   "knowledge"};
  std::string s = "This";
  size_t words = 6 + rng() % 12;
  for (size_t i = 0; i < words; ++i) s += " " + std::string(kWords[rng() % kWords.size()]);
  return s + ".";
}

inline std::string paragraph(std::mt19937& rng) {
  bool chinese = rng() % 2 == 0;
  std::string p;
  size_t sentences = 2 + rng() % 4;
  for (size_t i = 0; i < sentences; ++i) {
    if (i > 0 && !chinese) p += ' ';
    p += chinese ? chinese_sentence(rng) : english_sentence(rng);
  }
  return p;
}

// One note: front matter by kind, a title heading, sections of prose, now and then a code
// block or a very long unbroken line.
inline std::string note_text(size_t index, size_t paragraphs, std::mt19937& rng) {
  std::string text = front_matter_for(index);
  text += fmt::format("# Note {} 笔记\n\nmarker{} opens this note.\n\n", index, index);
  for (size_t p = 0; p < paragraphs; ++p) {
    if (p % 4 == 3) text += fmt::format("## Section {} 第{}节\n\n", p / 4, p / 4);
    text += paragraph(rng) + "\n\n";
    if (p == 1 && index % 4 == 1) {
      text += "```cpp\nint main() {\n  return 0;  // not a # heading\n}\n```\n\n";
    }
    if (p == 2 && index % 7 == 0) {
      std::string long_line;
      while (long_line.size() < 6000) long_line += "abcdefghij向量";
      text += long_line + "\n\n";
    }
  }
  return text;
}

inline std::string note_path(size_t index) {
  static constexpr std::array<std::string_view, 3> kExtensions = {"md", "txt", "markdown"};
  std::string_view ext = index % 11 == 5 ? kExtensions[1 + index % 2] : kExtensions[0];
  return fmt::format("{}note-{:05}.{}", kVaultFolders[index % kVaultFolders.size()], index, ext);
}

// `count` notes with 1 to `max_paragraphs` paragraphs each.
inline std::vector<GeneratedNote> generate_vault(size_t count, size_t max_paragraphs,
                                                 uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<GeneratedNote> notes;
  notes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t paragraphs = 1 + rng() % max_paragraphs;
    notes.push_back({note_path(i), note_text(i, paragraphs, rng)});
  }
  return notes;
}

}  // namespace quillmere::testing
