/*
 * Sets refused files aside in `.inbox-failed` and lists them again later. The two sides meet in
 * the reason file: `move_aside` writes the reason as its first line under the document's name plus
 * a suffix, and `list_refusals` finds it by that same suffix. Files still in `.inbox` have no
 * reason file, so `left_reason` judges them anew on each call.
 */
#include "inbox/inbox_refusals.hpp"

#include <algorithm>

#include "files/files.hpp"

namespace quillmere::inbox {
namespace {

constexpr std::string_view kReasonSuffix = ".reason.txt";
constexpr std::string_view kRefusalPrefixOfOldRecords = "Config error: ";

std::string folder_text(std::string_view folder, const std::string& relative) {
  return std::string(folder) + "/" + relative;
}

}  // namespace

Result<Refusal> move_aside(const fs::path& vault, const fs::path& source, std::string reason) {
  fs::path folder = vault / kRefusedFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::io(folder, ec));
  auto placed = move_into(source, folder);
  if (!placed) return fail(placed.error());
  // The reason file is named after the name the document received in the folder, not the one it
  // came with, so the two stay a pair when a name was already taken.
  std::string name = placed->filename().native();
  // The source is gone by now, but the relative path is worked out from the text of the paths
  // alone.
  std::string from = relative_text(source, vault);
  // The file is kept whether or not its reason can be written; the report still carries it.
  (void)files::replace_file(folder / (name + std::string(kReasonSuffix)),
                            folder / ("." + name + std::string(kReasonSuffix) + ".tmp"),
                            reason + "\nfrom: " + from + "\n");
  return Refusal{relative_text(*placed, vault), std::move(reason)};
}

void sort_out_left(const std::vector<Found>& files, const fs::path& inbox, InboxReport& report) {
  for (const Found& found : files) {
    // Text notes are skipped before `left_reason` is asked, since it looks only at the kind and
    // the convertible types.
    if (is_text_note(found)) continue;
    std::string relative = relative_text(found.path, inbox);
    if (auto reason = left_reason(found)) {
      report.refused.push_back({folder_text(".inbox", relative), std::move(*reason)});
    } else {
      report.pending.push_back(std::move(relative));
    }
  }
}

Refusals list_refusals(const fs::path& vault, size_t limit) {
  Refusals refusals;
  std::vector<Refusal> found;
  fs::path folder = vault / kRefusedFolder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    // Names with a leading dot include the conversion record, its lock and temporary files; reason
    // files are read together with their document.
    if (name.starts_with('.') || name.ends_with(kReasonSuffix)) continue;
    std::string reason = "no reason recorded";
    if (auto text = read_own_file(it->path().string() + std::string(kReasonSuffix))) {
      std::string_view first(*text);
      // Without a newline `find` gives npos and the whole text is taken. An old record "Config
      // error: no text" is listed as "no text".
      first = first.substr(0, first.find('\n'));
      // Records written before reasons lost their kind prefix still carry it.
      if (first.starts_with(kRefusalPrefixOfOldRecords))
        first.remove_prefix(kRefusalPrefixOfOldRecords.size());
      if (!first.empty()) reason = lossy(std::string(first));
    }
    found.push_back({folder_text(kRefusedFolder, lossy(name)), std::move(reason)});
  }
  // Sorting happens before the files of `.inbox` are appended, so those stay last and are the
  // first to be cut by the limit.
  std::sort(found.begin(), found.end(),
            [](const Refusal& a, const Refusal& b) { return a.file < b.file; });
  fs::path inbox = inbox_folder(vault);
  if (is_folder_following_links(inbox)) {
    InboxReport left;
    sort_out_left(walk_inbox(inbox).files, inbox, left);
    for (Refusal& refusal : left.refused) found.push_back(std::move(refusal));
  }
  // The total is taken before the cut: 30 refusals with a limit of 20 give 20 files and a total of
  // 30.
  refusals.total = found.size();
  if (found.size() > limit) found.resize(limit);
  refusals.files = std::move(found);
  return refusals;
}
}  // namespace quillmere::inbox
