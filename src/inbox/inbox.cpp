/*
 * Empties a vault's inbox in one pass: text notes are moved into a folder under the write
 * directory, other files are optionally converted, and whatever remains is sorted into the report.
 * The order matters, since conversion changes what is left in the inbox. A failure on one file is
 * recorded in the report and the pass goes on; only a destination folder that cannot be created
 * ends it with an error.
 */
#include "inbox/inbox.hpp"

#include "convert/converted_note.hpp"
#include "inbox/inbox_files.hpp"
#include "inbox/inbox_refusals.hpp"

namespace quillmere::inbox {
namespace {

constexpr std::string_view kFromInbox = "_from_inbox";

}  // namespace

Result<InboxReport> process(const fs::path& vault, std::string_view write_dir,
                            bool convert_documents_too) {
  InboxReport report;
  fs::path inbox = inbox_folder(vault);
  // Without an inbox the report is empty and no destination folder is made.
  if (!is_folder_following_links(inbox)) return report;
  fs::path destination = vault / fs::path(std::string(write_dir)) / kFromInbox;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(convert::io_error(destination, ec));

  Walk walk = walk_inbox(inbox);
  // Assigned before the loop, which appends its own failures to the same list.
  report.failed = std::move(walk.unlisted);
  std::vector<Found> left;
  for (Found& found : walk.files) {
    if (!is_text_note(found)) {
      left.push_back(std::move(found));
      continue;
    }
    std::string relative = relative_text(found.path, inbox);
    auto moved = move_into(found.path, destination);
    if (moved) {
      report.moved.push_back(relative_text(*moved, vault));
    } else {
      report.failed.push_back(relative + ": " + moved.error().message());
    }
  }
  prune_empty_dirs(inbox);
  if (convert_documents_too && !left.empty()) {
    ConversionReport conversion = convert_documents(vault);
    report.converted = conversion.converted.size();
    for (auto& [name, error] : conversion.failed) report.failed.push_back(name + ": " + error);
    report.refused = std::move(conversion.refused);
    report.duplicates = std::move(conversion.duplicates);
    // The earlier list is stale once conversion has run, so the inbox is walked again.
    left = walk_inbox(inbox).files;  // what failed, refusals left in place, new arrivals
  }
  sort_out_left(left, inbox, report);
  return report;
}
}  // namespace quillmere::inbox
