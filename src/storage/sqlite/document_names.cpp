#include "storage/sqlite/document_names.hpp"

#include <string.h>

#include <algorithm>
#include <limits>
#include <list>
#include <mutex>

#include "storage/sqlite/query.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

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
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [&](const CachedNames& entry) { return *entry.names == names; });
    auto shared = same != entries_.end() ? same->names
                                         : std::make_shared<const DocumentNames>(std::move(names));
    keep(serial, state, shared);
    return shared;
  }

  // A list another connection read, for a connection known to see the same names.
  void adopt(std::uint64_t serial, const DatabaseState& state,
             std::shared_ptr<const DocumentNames> names) {
    std::lock_guard lock(mutex_);
    keep(serial, state, std::move(names));
  }

 private:
  void keep(std::uint64_t serial, const DatabaseState& state,
            std::shared_ptr<const DocumentNames> names) {
    std::erase_if(entries_,
                  [&](const CachedNames& entry) { return entry.connection_serial == serial; });
    entries_.push_front({serial, state, std::move(names)});
    if (entries_.size() > kMaxEntries) entries_.pop_back();
  }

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

// The pair of bytes at `at` and `at` + 1 as one key.
std::uint16_t byte_pair(std::string_view text, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                    static_cast<unsigned char>(text[at + 1]));
}

}  // namespace

void DocumentNames::add(std::string doc_id, std::string_view path, std::string_view title) {
  const auto position = static_cast<std::uint32_t>(doc_ids_.size());
  doc_ids_.push_back(std::move(doc_id));
  std::vector<std::uint16_t> pairs;
  auto append = [&](std::string_view name) {
    const std::string folded = fold_case(name);
    for (std::size_t i = 1; i < folded.size(); ++i) pairs.push_back(byte_pair(folded, i - 1));
    names_ += folded;
    names_ += '\0';
  };
  append(path);
  title_starts_.push_back(names_.size());
  append(title);
  starts_.push_back(names_.size());
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (std::uint16_t pair : pairs) pair_documents_[pair].push_back(position);
}

std::string_view DocumentNames::folded_path(std::size_t index) const {
  const std::size_t begin = starts_[index];
  return std::string_view(names_).substr(begin, title_starts_[index] - 1 - begin);
}

std::string_view DocumentNames::folded_title(std::size_t index) const {
  const std::size_t begin = title_starts_[index];
  return std::string_view(names_).substr(begin, starts_[index + 1] - 1 - begin);
}

bool DocumentNames::names_contain(std::size_t position, std::string_view folded_needle) const {
  const std::size_t begin = starts_[position];
  return memmem(names_.data() + begin, starts_[position + 1] - begin, folded_needle.data(),
                folded_needle.size()) != nullptr;
}

std::vector<std::size_t> DocumentNames::matching(std::span<const std::string> needles) const {
  std::vector<std::size_t> positions;
  visit_matching(needles, [&](std::size_t position) {
    positions.push_back(position);
    return true;
  });
  return positions;
}

void DocumentNames::visit_matching(std::span<const std::string> needles,
                                   const std::function<bool(std::size_t)>& visit) const {
  // Each needle walks the documents that may hold it, in list order: those holding its rarest
  // byte pair, or every document for a needle shorter than a pair.
  struct Walk {
    std::string folded;
    const std::vector<std::uint32_t>* listed = nullptr;  // none: every document
    std::size_t next = 0;
  };
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<Walk> walks;
  for (const std::string& needle : needles) {
    if (needle.find('\0') != std::string::npos) continue;
    Walk walk{.folded = fold_case(needle)};
    bool absent = false;
    for (std::size_t i = 1; i < walk.folded.size() && !absent; ++i) {
      auto holders = pair_documents_.find(byte_pair(walk.folded, i - 1));
      absent = holders == pair_documents_.end();
      if (!absent && (walk.listed == nullptr || holders->second.size() < walk.listed->size()))
        walk.listed = &holders->second;
    }
    if (!absent) walks.push_back(std::move(walk));
  }
  auto current = [&](const Walk& walk) -> std::size_t {
    if (walk.listed == nullptr) return walk.next < size() ? walk.next : none;
    return walk.next < walk.listed->size() ? (*walk.listed)[walk.next] : none;
  };
  while (true) {
    std::size_t lowest = none;
    for (const Walk& walk : walks) lowest = std::min(lowest, current(walk));
    if (lowest == none) return;
    bool found = false;
    for (Walk& walk : walks) {
      if (current(walk) != lowest) continue;
      found = found || names_contain(lowest, walk.folded);
      ++walk.next;
    }
    if (found && !visit(lowest)) return;
  }
}

std::string fold_case(std::string_view text) {
  if (!text::utf8::is_valid(text)) return text::ascii_lowercase(text);
  return text::lowercase(text);
}

namespace {

// Inside a read transaction this also fixes the transaction's view of the database.
Result<DatabaseState> state_of(Connection& connection) {
  auto version = data_version(connection);
  if (!version) return fail(version.error());
  return DatabaseState{*version, connection.total_changes()};
}

}  // namespace

Result<std::shared_ptr<const DocumentNames>> document_names(Connection& connection) {
  auto state = state_of(connection);
  if (!state) return fail(state.error());
  if (auto cached = names_cache().find(connection.serial(), *state)) return cached;

  auto names = read_names(connection);
  if (!names) return fail(names.error());
  return names_cache().store(connection.serial(), *state, std::move(*names));
}

Result<void> read_document_names_ahead(const DbPool& pool) {
  // Every free connection is held while the names are read, so that a search started
  // meanwhile waits for a connection that has them instead of reading them too.
  auto first = pool.try_acquire();
  if (!first) return fail(first.error());
  if (!*first) return {};
  struct Viewer {
    PooledConnection connection;
    DatabaseState state;
  };
  std::vector<Viewer> viewers;
  while (true) {
    auto next = pool.try_acquire();
    if (!next) return fail(next.error());
    if (!*next) break;
    Connection& c = ***next;
    // The view of each is fixed before the names are read: the list, read later, shows this
    // view unless some connection has committed since, and any such commit moves the state
    // the list is kept under, so the connection reads the names again when next asked.
    if (auto begun = c.execute_script("BEGIN"); !begun) return fail(begun.error());
    auto state = state_of(c);
    if (!state) return fail(state.error());
    viewers.push_back({std::move(**next), *state});
  }
  auto names = in_read_transaction(***first, [](Connection& c) { return document_names(c); });
  if (!names) return fail(names.error());
  // Each is given the list while still held; giving it back to the pool ends its read.
  for (const Viewer& viewer : viewers)
    names_cache().adopt(viewer.connection->serial(), viewer.state, *names);
  return {};
}

}  // namespace quillmere::storage::sqlite
