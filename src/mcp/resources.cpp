/*
 * Presents the vault's notes as resources to list and to read. Each listing request walks the tree
 * afresh, sorts the paths, cuts out a page by offset and sends the next offset as the cursor;
 * nothing is kept between pages, so notes added or removed meanwhile shift them. A read goes the
 * other way: it strips the URI prefix, decodes the rest, opens that note and returns a bounded
 * piece of its text. percent_encode_path and percent_decode must stay inverses, since listed URIs
 * come back in reads.
 */
#include "mcp/resources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>

#include "domain/note_files.hpp"
#include "files/files.hpp"
#include "mcp/args.hpp"
#include "mcp/guide.hpp"
#include "mcp/vault_path.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::mcp {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxWalkedPaths = 5000;
constexpr unsigned kMaxWalkDepth = 8;
// Counts skipped entries too, so a tree full of files that are not notes also ends the walk.
constexpr size_t kMaxVisitedEntries = 100000;
constexpr auto kMaxWalkTime = std::chrono::seconds(2);
constexpr size_t kMaxReadChars = 200000;
constexpr const char* kMarkdown = "text/markdown";

Json note_entry(const std::string& path) {
  const auto slash = path.rfind('/');
  return Json{{"uri", std::string(kDocUriPrefix) + percent_encode_path(path)},
              {"name", slash == std::string::npos ? path : path.substr(slash + 1)},
              {"title", path},
              {"mimeType", kMarkdown}};
}

Json guide_entry() {
  return Json{{"uri", std::string(kGuideUri)},
              {"name", "agent-guide"},
              {"title", "Quillmere agent guide"},
              {"description",
               "Where the data is, what gets indexed, inbox conversion rules, and retrieval/write "
               "conventions"},
              {"mimeType", kMarkdown}};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: one broken escape rejects the whole text. "%41" becomes 4 * 16 + 1 = 65, the letter A.
// UTF-8 is checked only at the end because one character can be spread over several escapes, as in
// "%C3%A9".
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 fails it, while "%41" has size 3 and
    // passes.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  if (!text::utf8::is_valid(out)) return std::nullopt;
  return out;
}

// Accepts only what resources_list_result issues as "nextCursor": a string of decimal digits that
// fits 64 bits. The digit test comes before from_chars, which would otherwise stop quietly at the
// first other character.
std::optional<uint64_t> cursor_offset(const Json& params) {
  const Json* cursor = arg_member(params, "cursor");
  if (!cursor || !cursor->is_string()) return std::nullopt;
  const std::string& s = cursor->get_ref<const std::string&>();
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// The walk behind the listing. It never follows a link (each folder is opened from the one
// that holds it, refusing links), so it lists only files that a read serves, and it stops at
// its count, depth and time bounds, so that a vault with a huge or looping tree still answers.
class NoteWalk {
 public:
  // The deadline is set here and shared by the whole recursion, so an object serves for a single
  // walk.
  explicit NoteWalk(std::vector<std::string>& out)
      : out_(out), deadline_(std::chrono::steady_clock::now() + kMaxWalkTime) {}

  // `prefix` is empty for the root and otherwise ends in "/". The root has depth 0, so folders at
  // depth 8 are still read. The path count is tested only on entry; a folder already begun is
  // finished, and the result can exceed the bound.
  void walk(files::Fd folder, const std::string& prefix, unsigned depth) {
    if (depth > kMaxWalkDepth || out_.size() >= kMaxWalkedPaths || stopped()) return;
    DIR* listing = ::fdopendir(folder.get());
    if (!listing) return;
    // From here the directory stream owns the descriptor and closedir closes it, so `folder` has
    // to let go or it would be closed twice. When fdopendir fails, `folder` still owns it.
    folder.release();
    while (const dirent* entry = ::readdir(listing)) {
      // The counter covers the whole tree, so once it is exceeded the callers' loops end as well.
      // Leaving by break rather than return still reaches closedir.
      if (++visited_ > kMaxVisitedEntries || stopped()) break;
      const std::string_view name = entry->d_name;
      // Names a read refuses or cannot name: hidden ones, Office lock files, text that is
      // not UTF-8, and names holding "\", which a read takes as a separator.
      if (name.starts_with(".") || name.starts_with("~$") || !text::utf8::is_valid(name) ||
          name.find('\\') != std::string_view::npos)
        continue;
      // Some file systems do not report a type, and then the entry itself is examined without
      // following a link. A link keeps the type DT_UNKNOWN or DT_LNK, which neither branch below
      // takes.
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      const std::string path = prefix + std::string(name);
      if (type == DT_DIR) {
        files::Fd child(::openat(::dirfd(listing), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A folder that cannot be opened is passed over and the walk goes on with its siblings.
        if (child.get() >= 0) walk(std::move(child), path + "/", depth + 1);
      } else if (type == DT_REG && domain::is_note_name(name) && text::trim(path) == path) {
        out_.push_back(path);
      }
    }
    ::closedir(listing);
  }

 private:
  bool stopped() const { return std::chrono::steady_clock::now() >= deadline_; }

  std::vector<std::string>& out_;
  std::chrono::steady_clock::time_point deadline_;
  size_t visited_ = 0;
};

}  // namespace

std::vector<std::string> collect_note_paths(const fs::path& vault) {
  std::vector<std::string> out;
  // The vault folder itself may be a link, as O_NOFOLLOW is missing here on the root alone. If it
  // cannot be opened, the list is empty.
  files::Fd root(::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() >= 0) NoteWalk(out).walk(std::move(root), "", 0);
  return out;
}

ResourcePage resource_list(const fs::path& vault, uint64_t offset, uint64_t page_size) {
  std::vector<std::string> paths = collect_note_paths(vault);
  // Directory order is arbitrary; without sorting, an offset would not mean the same place in the
  // next request.
  std::sort(paths.begin(), paths.end());
  ResourcePage page;
  // `i` starts at `offset`, so the subtraction cannot wrap, whereas offset + page_size could for a
  // huge cursor.
  for (uint64_t i = offset; i < paths.size() && i - offset < page_size; ++i)
    page.resources.push_back(note_entry(paths[i]));
  // Clamps the sum instead of letting it wrap to a small number, which would report more pages.
  // With 450 paths, offset 400 and page size 200, the page has 50 entries and the end, 600, is
  // past the last one.
  const uint64_t end = offset > std::numeric_limits<uint64_t>::max() - page_size
                           ? std::numeric_limits<uint64_t>::max()
                           : offset + page_size;
  page.has_more = end < paths.size();
  page.next_offset = end;
  return page;
}

// Works on bytes, so a space becomes "%20" and a two-byte character two escapes. The unsigned type
// keeps c >> 4 within 0 to 15 for bytes above 127.
std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<Json> read_doc_resource(const fs::path& vault, const std::string& uri) {
  if (!uri.starts_with(kDocUriPrefix))
    return fail_shown("unsupported URI: " + uri +
                      " (expected quillmere://doc/... or quillmere://guide)");
  auto decoded = percent_decode(std::string_view(uri).substr(kDocUriPrefix.size()));
  if (!decoded) return fail_shown("could not decode the URI");
  auto note = open_vault_note(vault, *decoded);
  if (!note) return std::unexpected(note.error());
  // A few characters past the limit show whether its last cluster goes on.
  constexpr uint64_t kClusterLookahead = 32;
  auto read = read_text_window(note->fd.get(), 0, kMaxReadChars + kClusterLookahead);
  if (!read) return std::unexpected(read.error());
  std::string content = std::move(read->text);
  // The prefix's byte length is where the text is cut, so a character made of several code points
  // is not split at the limit.
  content.resize(text::leading_clusters(content, kMaxReadChars).size());
  return Json{{"uri", uri}, {"mimeType", kMarkdown}, {"text", std::move(content)}};
}

Json resources_list_result(const fs::path& vault, const Json& params) {
  // An unusable cursor is no error: the listing starts again at the first page.
  const uint64_t offset = cursor_offset(params).value_or(0);
  ResourcePage page = resource_list(vault, offset, kResourcePageSize);
  Json resources = Json::array();
  // The guide stands outside the offset count, so the first page can hold 201 entries while its
  // cursor still says 200.
  if (offset == 0) resources.push_back(guide_entry());
  for (Json& entry : page.resources) resources.push_back(std::move(entry));
  Json result = {{"resources", std::move(resources)}};
  if (page.has_more) result["nextCursor"] = std::to_string(page.next_offset);
  return result;
}

Json resource_templates_result() {
  return Json{{"resourceTemplates",
               Json::array({Json{
                   {"uriTemplate", "quillmere://doc/{path}"},
                   {"name", "vault-doc"},
                   {"title", "Knowledge base note"},
                   {"description", "Read a note by its path inside the vault (Markdown / txt)"},
                   {"mimeType", kMarkdown}}})}};
}

Result<Json> resources_read_result(const fs::path& vault, const Json& params) {
  const Json* uri_value = arg_member(params, "uri");
  const std::string uri =
      uri_value && uri_value->is_string() ? uri_value->get<std::string>() : std::string();
  // The guide is answered before the vault is touched, so it stays readable when the vault is not.
  if (uri == kGuideUri)
    return Json{{"contents", Json::array({Json{{"uri", std::string(kGuideUri)},
                                               {"mimeType", kMarkdown},
                                               {"text", std::string(agent_guide())}}})}};
  auto content = read_doc_resource(vault, uri);
  if (!content) return std::unexpected(content.error());
  return Json{{"contents", Json::array({std::move(*content)})}};
}

}  // namespace quillmere::mcp
