#include "storage/sqlite/document_names.hpp"

#include <string.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "storage/sqlite/query.hpp"

namespace quillmere::storage::sqlite {
namespace {

constexpr std::string_view kNamesSelect =
    "SELECT doc_id, source_path, source_title FROM documents WHERE lifecycle = 'active' AND "
    "excluded_reason IS NULL ORDER BY file_mtime_ms DESC, rowid";

// What a connection had seen of the database when it read its list: a commit by another
// connection moves the data version, one by the connection itself its change count.
struct DatabaseState {
  std::int64_t data_version = 0;
  std::int64_t own_changes = 0;
  bool operator==(const DatabaseState&) const = default;
};

struct CachedNames {
  std::uint64_t connection_serial = 0;
  DatabaseState state;
  std::shared_ptr<const DocumentNames> names;
};

// The lists of the connections used most recently, newest first. Pools keep a handful of
// connections, so a short list suffices; a closed connection's entry simply ages out.
class NamesCache {
 public:
  std::shared_ptr<const DocumentNames> find(std::uint64_t serial, const DatabaseState& state) {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->connection_serial != serial) continue;
      if (!(entry->state == state)) return nullptr;
      entries_.splice(entries_.begin(), entries_, entry);
      return entries_.front().names;
    }
    return nullptr;
  }

  // Connections that read the same names share one list.
  std::shared_ptr<const DocumentNames> store(std::uint64_t serial, const DatabaseState& state,
                                             DocumentNames names) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_,
                  [&](const CachedNames& entry) { return entry.connection_serial == serial; });
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [&](const CachedNames& entry) { return *entry.names == names; });
    auto shared = same != entries_.end() ? same->names
                                         : std::make_shared<const DocumentNames>(std::move(names));
    entries_.push_front({serial, state, shared});
    if (entries_.size() > kMaxEntries) entries_.pop_back();
    return shared;
  }

 private:
  static constexpr size_t kMaxEntries = 8;
  std::mutex mutex_;
  std::list<CachedNames> entries_;
};

NamesCache& names_cache() {
  static NamesCache cache;
  return cache;
}

Result<DocumentNames> read_names(Connection& connection) {
  auto statement = connection.prepare(kNamesSelect);
  if (!statement) return fail(statement.error());
  DocumentNames names;
  while (true) {
    auto more = statement->step();
    if (!more) return fail(more.error());
    if (!*more) return names;
    const Row row = statement->row();
    auto doc_id = row.text("doc_id");
    if (!doc_id) return fail(doc_id.error());
    auto path = row.text("source_path");
    if (!path) return fail(path.error());
    auto title = row.text("source_title");
    if (!title) return fail(title.error());
    names.add(std::move(*doc_id), *path, *title);
  }
}

}  // namespace

void DocumentNames::add(std::string doc_id, std::string_view path, std::string_view title) {
  doc_ids_.push_back(std::move(doc_id));
  names_ += fold_ascii_case(path);
  names_ += '\0';
  names_ += fold_ascii_case(title);
  names_ += '\0';
  starts_.push_back(names_.size());
}

std::vector<std::size_t> DocumentNames::matching(std::span<const std::string> needles) const {
  std::vector<bool> matched(size(), false);
  for (const std::string& needle : needles) {
    if (needle.empty()) {
      matched.assign(size(), true);
      break;
    }
    if (needle.find('\0') != std::string::npos) continue;
    const std::string folded = fold_ascii_case(needle);
    std::size_t from = 0;
    while (from < names_.size()) {
      const void* found =
          memmem(names_.data() + from, names_.size() - from, folded.data(), folded.size());
      if (found == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - names_.data());
      // The document holding the match; the search goes on after its names.
      const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
      matched[static_cast<std::size_t>(next - starts_.begin()) - 1] = true;
      from = *next;
    }
  }
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < matched.size(); ++i)
    if (matched[i]) positions.push_back(i);
  return positions;
}

std::string fold_ascii_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

Result<std::shared_ptr<const DocumentNames>> document_names(Connection& connection) {
  auto version = data_version(connection);
  if (!version) return fail(version.error());
  const DatabaseState state{*version, connection.total_changes()};
  if (auto cached = names_cache().find(connection.serial(), state)) return cached;

  auto names = read_names(connection);
  if (!names) return fail(names.error());
  return names_cache().store(connection.serial(), state, std::move(*names));
}

}  // namespace quillmere::storage::sqlite
