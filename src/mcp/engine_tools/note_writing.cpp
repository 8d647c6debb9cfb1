#include "mcp/engine_tools/note_writing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <mutex>

#include "mcp/log_files.hpp"
#include "text/compact_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp::engine_tools {

namespace fs = std::filesystem;

std::vector<std::string> note_name_candidates(const ClockReading& clock) {
  const std::string stem = clock.format("%Y-%m-%d-%H%M%S");
  std::vector<std::string> names;
  names.reserve(1000);
  names.push_back(stem + ".md");
  for (int counter = 2; counter <= 999; ++counter)
    names.push_back(fmt::format("{}-{}.md", stem, counter));
  names.push_back(fmt::format("{}-{}.md", stem, clock.unix_ms()));
  return names;
}

fs::path unique_note_name(const fs::path& folder, const ClockReading& clock) {
  const std::vector<std::string> names = note_name_candidates(clock);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    struct stat info {};
    if (::lstat((folder / names[i]).c_str(), &info) != 0) return folder / names[i];
  }
  return folder / names.back();
}

namespace {

// Characters that would end or break a quoted front-matter value: control characters,
// the two quote marks, the colon, and the Unicode line and paragraph separators.
bool replaced_in_tag(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '\'' || cp == ':' ||
         cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string clean_tag(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  for (size_t pos = 0; pos < tag.size();) {
    const char32_t cp = text::utf8::next(tag, pos);
    text::utf8::append(out, replaced_in_tag(cp) ? U' ' : cp);
  }
  return std::string(text::trim(out));
}

std::string remember_note_text(std::string_view text, const std::vector<std::string>& tags,
                               const ClockReading& clock) {
  std::string note = "---\nknowledge_stage: raw\nsource: agent-mcp\ncreated_at: ";
  note += clock.local_text();
  note += "\n";
  if (!tags.empty()) {
    // One single-quoted item per line: with quotes and control characters cleaned away
    // the item needs no escape, and commas, brackets or "#" stay part of the tag.
    std::string items;
    for (const std::string& tag : tags) {
      const std::string cleaned = clean_tag(tag);
      if (!cleaned.empty()) items += "  - '" + cleaned + "'\n";
    }
    note += items.empty() ? "tags: []\n" : "tags:\n" + items;
  }
  note += "---\n\n";
  note += text::trim(text);
  note += "\n";
  return note;
}

std::string append_block(std::string_view marker, std::string_view text,
                         const ClockReading& clock) {
  std::string block = "\n\n<!-- mcp ";
  block += marker;
  block += " ";
  block += clock.local_text();
  block += " -->\n";
  block += text::trim(text);
  block += "\n";
  return block;
}

Json WriteAudit::to_json() const {
  return Json{{"at", at}, {"tool", tool}, {"path", path}, {"bytes", bytes}, {"sha256", sha256}};
}

void append_write_audit(const VaultEntry& write_folder, const WriteAudit& entry) {
  if (!create_folders(write_folder)) return;
  const std::string line = text::to_compact_json(entry.to_json()) + "\n";
  std::lock_guard guard(log_file_lock());
  const VaultEntry log = write_folder.join(kWriteLogName);
  // Created empty first, so that a failed append of the line never leaves half of it.
  if (auto file = open_entry(log, O_WRONLY | O_CREAT | O_APPEND, 0644))
    (void)append_entry_whole(log, line);
}

}  // namespace quillmere::mcp::engine_tools
