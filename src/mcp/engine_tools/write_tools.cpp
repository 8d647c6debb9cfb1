/*
 * Carries out the agent's writes: a new note, an append inside the write folder, or an append to
 * an allowed document elsewhere in the vault. The EngineTools methods at the end check the
 * settings, take one clock reading and call the matching file function, whose outcome becomes both
 * the reply text and its JSON. Each file function finishes its own checks before it writes, and
 * both append functions end in append_block_to. The log line follows a successful write and has no
 * effect on the result.
 */
#include "mcp/engine_tools/write_tools.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "domain/hash/hash.hpp"
#include "mcp/engine_tools/engine_tools.hpp"
#include "mcp/engine_tools/note_writing.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "text/unicode.hpp"

namespace quillmere::mcp::engine_tools {

namespace {

// What an append function hands to append_block_to once its checks have passed. `tool` does not
// own its text, so it must point to something that outlives the request; both callers pass string
// literals.
struct AppendRequest {
  VaultEntry target;
  std::string block;
  std::string_view tool;                   // the write log's "tool"
  std::optional<VaultEntry> write_folder;  // where the log line goes; none: not logged
};

std::string open_failed(const std::error_code& error) {
  return "open failed: " + io_error_text(error);
}

// The two endings matter to whoever retries: a restored note can take the same block again, while
// in the other case a blind retry could put the full block after a fragment of it.
std::string append_failed(const AppendFailure& failure) {
  std::string text = "append failed: " + io_error_text(failure.error);
  if (failure.restored) return text + "; the note was left exactly as it was";
  return text +
         "; the note could not be cut back to its earlier length and may end with part of the "
         "block: check its end before trying again";
}

// "refusing to write {path}: ..." for a target reached through a symbolic link.
std::string link_refused(std::string_view path) {
  return "refusing to write " + std::string(path) + ": " +
         io_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Appends the whole block to the existing target (never creating it), or leaves it as it was.
WriteResult append_block_to(const AppendRequest& request, const ClockReading& clock) {
  if (auto appended = append_entry_whole(request.target, request.block); !appended) {
    // `opened` separates a target that could not be opened, where nothing was appended, from an
    // append that failed later, whose message has to say what state the note is in.
    if (!appended.error().opened) return fail_shown(open_failed(appended.error().error));
    return fail_shown(append_failed(appended.error()));
  }
  // The hash and the size cover the appended block alone, not the whole file. remember_file
  // reports them for the entire note.
  WriteOutcome outcome{vault_relative(request.target.vault, request.target.absolute()),
                       domain::hash::sha256_hex(request.block), request.block.size()};
  if (request.write_folder)
    append_write_audit(*request.write_folder, {clock.local_text(), std::string(request.tool),
                                               outcome.path, outcome.bytes, outcome.sha256});
  return outcome;
}

// Creates the first candidate name that does not exist yet, holding the whole note, or
// nothing. The final name appears only with all of the note, and never replaces a file
// that appeared meanwhile, so concurrent calls never share a name.
std::expected<void, std::error_code> create_note(const VaultEntry& folder,
                                                 const std::vector<std::string>& names,
                                                 std::string_view note, VaultEntry& created) {
  std::error_code last;
  for (const std::string& name : names) {
    // Set before the attempt, so it names the new note only when the function succeeds; after a
    // failure it holds the last name tried.
    created = folder.join(name);
    auto made = create_entry_whole(created, note, 0644);
    // Only a taken name leads to the next candidate. Success ends the loop, and so does any other
    // error, such as a full disk, which another name would not cure. When every name is taken, the
    // caller gets file_exists.
    if (made || made.error() != std::errc::file_exists) return made;
    last = made.error();
  }
  return std::unexpected(last);
}

}  // namespace

WriteResult remember_file(const std::filesystem::path& vault, std::string_view write_dir,
                          std::string_view text, const std::vector<std::string>& tags,
                          uint64_t max_write_bytes, const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return fail_shown("refusing to write an empty note");
  auto folder = resolve_write_folder(vault, write_dir);
  if (!folder) return std::unexpected(folder.error());
  const std::string note = remember_note_text(body, tags, clock);
  // Measures the finished note, including whatever was added around the body, whereas the append
  // functions measure the trimmed body alone. With a limit of 100, a 95-byte body that grows into
  // a 110-byte note is refused; a note of exactly 100 bytes passes.
  if (note.size() > max_write_bytes)
    return fail_shown(fmt::format(
        "content too large ({} bytes > {} bytes). Split the write, or raise max_write_bytes "
        "in mcp.json",
        note.size(), max_write_bytes));
  // Comes after the checks above, so a refused call leaves no new folder behind.
  if (auto made = create_folders(*folder); !made)
    return fail_shown("could not create the write directory: " + io_error_text(made.error()));

  VaultEntry path;
  if (auto made = create_note(*folder, note_name_candidates(clock), note, path); !made)
    return fail_shown("write failed: " + io_error_text(made.error()) + "; no note was created");

  WriteOutcome outcome{vault_relative(vault, path.absolute()), domain::hash::sha256_hex(note),
                       note.size()};
  append_write_audit(*folder,
                     {clock.local_text(), "remember", outcome.path, outcome.bytes, outcome.sha256});
  return outcome;
}

namespace {

// The last name of the path has a dot after its first character and ends in ".md".
bool has_md_extension(std::string_view relative) {
  // Without a "/" the search gives npos, and adding 1 wraps it to 0, so the whole text is taken as
  // the name.
  const std::string_view name = relative.substr(relative.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  // "a.md" and "a.b.md" pass. ".md" has its dot at 0 and fails, and "a.MD" fails because case
  // counts here.
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// `relative` without the leading write folder, when it names the note by its path in the
// vault (as remember reports it) rather than inside the write folder.
std::optional<std::string> inside_write_dir(std::string_view relative, std::string_view write_dir) {
  // The added "/" makes the match end at a folder boundary: with "_inbox_mcp", the path
  // "_inbox_mcp/a.md" gives "a.md", while "_inbox_mcp2/a.md" gives nothing.
  const std::string prefix = std::string(write_dir) + '/';
  if (!relative.starts_with(prefix) || relative.size() == prefix.size()) return std::nullopt;
  return std::string(relative.substr(prefix.size()));
}

}  // namespace

WriteResult append_note_file(const std::filesystem::path& vault, std::string_view write_dir,
                             std::string_view path, std::string_view text, uint64_t max_write_bytes,
                             const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return fail_shown("content must not be empty");
  auto folder = resolve_write_folder(vault, write_dir);
  if (!folder) return std::unexpected(folder.error());
  auto relative = validate_relative_path(path);
  if (!relative) return std::unexpected(relative.error());
  VaultEntry target = folder->join(*relative);
  auto info = stat_entry(target);
  // The path is first tried as given, so a real subfolder with the write folder's name wins.
  // "_inbox_mcp/a.md" is looked up as _inbox_mcp/_inbox_mcp/a.md, and only when that does not
  // exist as _inbox_mcp/a.md. Other errors, such as a symbolic link on the way, are not retried.
  if (auto stripped = inside_write_dir(*relative, write_dir);
      !info && info.error() == std::errc::no_such_file_or_directory && stripped) {
    // All three variables move to the second reading together, because the checks below use `info`
    // and `relative` and the append uses `target`.
    relative = std::move(*stripped);
    target = folder->join(*relative);
    info = stat_entry(target);
  }

  if (!info) {
    if (info.error() == std::errc::too_many_symbolic_link_levels)
      return fail_shown(link_refused(path));
    return fail_shown(fmt::format(
        "target does not exist: {} (append_note only appends to existing notes; use remember "
        "to create one)",
        path));
  }
  if (!has_md_extension(*relative)) return fail_shown("only .md notes can be appended to");
  if (body.size() > max_write_bytes)
    return fail_shown(
        fmt::format("content too large ({} bytes > {} bytes)", body.size(), max_write_bytes));
  return append_block_to({target, append_block("append", body, clock), "append_note", *folder},
                         clock);
}

namespace {

constexpr int64_t kMtimeToleranceMs = 2;

// The expected time comes from the caller and can be any 64-bit value, so the subtraction is done
// in 128 bits, where it cannot overflow. Both limits are inclusive: against an expected 1000, an
// actual 1002 matches and 1003 does not.
bool mtime_matches(int64_t actual, int64_t expected) {
  const __int128 difference = __int128(actual) - __int128(expected);
  return difference <= kMtimeToleranceMs && difference >= -kMtimeToleranceMs;
}

}  // namespace

WriteResult append_to_doc_file(const std::filesystem::path& vault, std::string_view write_dir,
                               const std::vector<std::string>& write_allow_paths,
                               std::string_view path, std::string_view text,
                               std::optional<int64_t> expected_mtime_ms, uint64_t max_write_bytes,
                               const ClockReading& clock) {
  const std::string_view body = text::trim(text);
  if (body.empty()) return fail_shown("content must not be empty");
  auto checked = validate_relative_path(path);
  if (!checked) return std::unexpected(checked.error());
  const std::string& relative = *checked;
  // Case is ignored here, so "NOTE.MD" passes, which has_md_extension would refuse.
  if (!text::ascii_lowercase(relative).ends_with(".md"))
    return fail_shown("only .md notes can be appended to");
  // Decided from the path text before the disk is consulted, so a path outside the allowed folders
  // gets the same refusal whether or not the file exists.
  if (!inside_allowed_folder(relative, write_dir, write_allow_paths))
    return fail_shown(fmt::format(
        "refusing to write {}: it is neither inside the inbox {}/ nor listed in mcp.json "
        "write_allow_paths. Add its directory to the allowlist first",
        relative, write_dir));

  const VaultEntry target = vault_entry(vault, relative);
  auto info = stat_entry(target);
  if (!info) {
    if (info.error() == std::errc::too_many_symbolic_link_levels)
      return fail_shown(link_refused(relative));
    return fail_shown(
        fmt::format("target does not exist or is unreadable: {} (append_to_doc only appends, never "
                    "creates): {}",
                    relative, io_error_text(info.error())));
  }
  // A folder may be named "x.md" and would pass the checks so far.
  if (!S_ISREG(info->st_mode)) return fail_shown("target is not a file: " + relative);
  // A missing time counts as 0, so a caller that expects a real modification time is refused
  // rather than let through.
  const int64_t actual = mtime_ms(*info).value_or(0);
  if (expected_mtime_ms && !mtime_matches(actual, *expected_mtime_ms))
    return fail_shown(fmt::format(
        "the file changed (expected mtime={}, actual {}). Call read_doc again for the latest "
        "content and mtime before appending",
        *expected_mtime_ms, actual));
  if (body.size() > max_write_bytes)
    return fail_shown(
        fmt::format("content too large ({} bytes > {} bytes)", body.size(), max_write_bytes));

  // The target was resolved from the vault, so a write folder that does not resolve only costs the
  // log line: log_folder stays empty and the append goes ahead.
  std::optional<VaultEntry> log_folder;
  if (auto folder = resolve_write_folder(vault, write_dir)) log_folder = std::move(*folder);
  return append_block_to(
      {target, append_block("append_to_doc", body, clock), "append_to_doc", log_folder}, clock);
}

}  // namespace quillmere::mcp::engine_tools

namespace quillmere::mcp {
namespace {

// Chooses whether the refusal for disabled writing also names the current write folder.
// append_to_doc, whose paths start at the vault, uses the plain form.
enum class GateText { NamesWriteDir, Plain };

// The tools' own check of the switches the protocol core already applies.
std::optional<std::string> write_refusal(const McpSettings& settings, GateText text) {
  // Tested first, so read_only wins even when allow_write is set. An empty result means the tool
  // may go on.
  if (settings.read_only)
    return "this server is read-only (mcp.json read_only=true) and writes no files. Turn off "
           "read-only mode and restart the server to write";
  if (settings.allow_write) return std::nullopt;
  if (text == GateText::Plain)
    return "write tools are disabled: set {\"allow_write\": true} in "
           "%APPDATA%\\quillmere\\mcp.json and restart this server";
  return "write tools are disabled: set {\"allow_write\": true} in "
         "%APPDATA%\\quillmere\\mcp.json (current write dir " +
         settings.write_dir + ") and restart this server";
}

Json outcome_json(const WriteOutcome& outcome) {
  return Json{{"path", outcome.path}, {"bytes", outcome.bytes}, {"sha256", outcome.sha256}};
}

}  // namespace

ToolOutcome EngineTools::remember(RememberArgs args) {
  if (auto refused = write_refusal(settings_, GateText::NamesWriteDir)) return fail_shown(*refused);
  // Read once per call, so the note and its log line are stamped from the same moment.
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::remember_file(vault_, settings_.write_dir, args.text, args.tags,
                                             settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  // Reached only after the note was written. The text comes from ingest_after_write, while the
  // JSON depends on the outcome alone.
  return ToolOutput{ingest_after_write("remembered", *outcome), outcome_json(*outcome)};
}

ToolOutcome EngineTools::append_note(AppendNoteArgs args) {
  if (auto refused = write_refusal(settings_, GateText::NamesWriteDir)) return fail_shown(*refused);
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::append_note_file(vault_, settings_.write_dir, args.path, args.text,
                                                settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  return ToolOutput{ingest_after_write("appended", *outcome), outcome_json(*outcome)};
}

ToolOutcome EngineTools::append_to_doc(AppendDocArgs args) {
  if (auto refused = write_refusal(settings_, GateText::Plain)) return fail_shown(*refused);
  const auto clock = engine_tools::ClockReading::now();
  auto outcome = engine_tools::append_to_doc_file(
      vault_, settings_.write_dir, settings_.write_allow_paths, args.path, args.text,
      args.expected_mtime_ms, settings_.max_write_bytes, clock);
  if (!outcome) return std::unexpected(outcome.error());
  Json structured = outcome_json(*outcome);
  // Only this tool adds a field; the other two return the shared path, bytes and sha256 unchanged.
  structured["mode"] = "append_to_doc";
  return ToolOutput{ingest_after_write("appended to the existing note", *outcome),
                    std::move(structured)};
}

}  // namespace quillmere::mcp
