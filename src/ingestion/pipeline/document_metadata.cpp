/*
 * Derives a note's title, Obsidian link and source type from its body and path. The title comes
 * from the first heading outside fenced code, passed through a filter, with the file name as the
 * fallback; the source type comes from an ordered keyword table.
 */
#include "ingestion/pipeline/document_metadata.hpp"

#include <array>
#include <initializer_list>

#include "domain/note_files.hpp"
#include "ingestion/heading_text.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::ingestion::pipeline {
namespace {

constexpr size_t kTitleSearchLines = 40;

struct SourceKeywords {
  domain::SourceType type;
  std::initializer_list<std::string_view> words;
};

// Tested in this order; the first list with a word in the path decides.
const std::array<SourceKeywords, 6> kSourceKeywords{{
    {domain::SourceType::Chat, {"聊天记录", "chat", "conversation", "对话"}},
    {domain::SourceType::Journal, {"日记", "journal", "daily", "周记"}},
    {domain::SourceType::Meeting, {"会议", "meeting", "纪要"}},
    {domain::SourceType::Webclip, {"剪藏", "webclip", "clipping", "网页"}},
    {domain::SourceType::Reading, {"读书", "reading", "书摘", "摘录"}},
    {domain::SourceType::Project, {"项目", "project"}},
}};

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> first_heading(std::string_view body) {
  size_t offset = 0;
  CodeFences fences;
  // Blank and fenced lines count towards the limit too. The offset moves on before any `continue`,
  // so each pass takes a new line.
  for (size_t n = 0; n < kTitleSearchLines && offset < body.size(); ++n) {
    size_t feed = body.find('\n', offset);
    std::string_view line =
        body.substr(offset, feed == std::string_view::npos ? feed : feed - offset);
    offset = feed == std::string_view::npos ? body.size() : feed + 1;
    // `fences` lives across the loop and is shown each line in turn, so that a "#" comment inside
    // a code block is not taken for a heading.
    if (fences.in_code(line)) continue;
    HashRun run = leading_hashes(line);
    if (run.hashes < 1 || run.hashes > 6) continue;
    std::string_view text = text::trim(run.rest);
    // A line of hashes without text is passed over and the search goes on.
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::string> clean_title_candidate(std::optional<std::string_view> candidate,
                                                 size_t max_chars) {
  if (!candidate) return std::nullopt;
  std::string_view title = clean_heading_text(*candidate);
  // The length is counted in characters, not bytes, and a title of exactly `max_chars` is kept.
  if (title.empty() || text::utf8::char_count(title) > max_chars || looks_like_code_marks(title))
    return std::nullopt;
  for (std::string_view keyword : {"def ", "import ", "fn ", "class "})
    if (title.starts_with(keyword)) return std::nullopt;
  return std::string(title);
}

std::string file_stem(std::string_view rel_path) {
  return std::string(domain::file_stem(rel_path));
}

std::string obsidian_uri(std::string_view rel_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "obsidian://open?file=";
  for (char ch : rel_path) {
    // A plain char may be negative, which would give a wrong index into kHex after the shift. A
    // space, 0x20, becomes "%20".
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  return uri;
}

// Words match as substrings of the lower-cased path, so the table's words must be lower case.
// "Projects/daily.md" is Journal, since that list is tried before Project's.
domain::SourceType infer_source_type(std::string_view rel_path, std::string_view ext) {
  std::string lowered = text::lowercase(rel_path);
  for (const auto& [type, words] : kSourceKeywords)
    for (std::string_view word : words)
      if (lowered.find(word) != std::string::npos) return type;
  return ext == "md" || ext == "markdown" ? domain::SourceType::Note : domain::SourceType::Other;
}

// Only the first heading is tried: when it is rejected, later ones are not looked at. The file
// stem is not held to `max_chars`.
std::string document_title(std::string_view body, std::string_view rel_path, size_t max_chars) {
  std::optional<std::string> heading = first_heading(body);
  if (auto title = clean_title_candidate(heading, max_chars)) return *std::move(title);
  return file_stem(rel_path);
}

}  // namespace quillmere::ingestion::pipeline
