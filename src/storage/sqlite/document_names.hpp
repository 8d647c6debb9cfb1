// The names (path and title) of the documents a name search can find, kept in memory per
// connection and read again only after the database has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/connection.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::storage::sqlite {

// The active, not excluded documents, newest file first (equal modification times in row
// order), with their paths and titles ready for substring search. Each pair of adjacent bytes
// of the names lists the documents holding it, so a search looks only at the documents that
// hold the rarest pair of a needle (about four bytes per byte of names).
class DocumentNames {
 public:
  void add(std::string doc_id, std::string_view path, std::string_view title);

  std::size_t size() const { return doc_ids_.size(); }
  const std::string& doc_id(std::size_t index) const { return doc_ids_[index]; }
  // The document's path and title as the list holds them, lower-cased (fold_case).
  std::string_view folded_path(std::size_t index) const;
  std::string_view folded_title(std::size_t index) const;

  // The positions, in list order, of the documents whose path or title contains any of
  // `needles`, case ignored in every script that has case. An empty needle matches every
  // document; one holding a NUL byte matches none.
  std::vector<std::size_t> matching(std::span<const std::string> needles) const;

  // The same positions handed to `visit` one by one, in list order, until it returns false.
  void visit_matching(std::span<const std::string> needles,
                      const std::function<bool(std::size_t)>& visit) const;

  bool operator==(const DocumentNames&) const = default;

 private:
  bool names_contain(std::size_t position, std::string_view folded_needle) const;

  std::vector<std::string> doc_ids_;
  // Each document's folded path and title, each followed by a NUL byte, one after another.
  std::string names_;
  // Where each document's names begin in names_, and where the last one's end.
  std::vector<std::size_t> starts_{0};
  // Where each document's title begins in names_.
  std::vector<std::size_t> title_starts_;
  // For each pair of adjacent bytes (first byte × 256 + second) in a folded path or title, the
  // positions of the documents holding it, ascending.
  std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> pair_documents_;
};

// `text` lower-cased in full (every script with case, as the question's terms are), so that
// "ταξίδι" is found in "Ταξίδι" and "école" in "ÉCOLE". Bytes that are not valid UTF-8 stay as
// they are.
std::string fold_case(std::string_view text);

// The names as the database holds them now, seen through `connection`. Call it inside a read
// transaction so that later reads of the same transaction agree with it. The list is read
// once and reused by later calls on the same connection until a commit by any connection
// (of this or another process) may have changed the database.
Result<std::shared_ptr<const DocumentNames>> document_names(Connection& connection);

// Reads the names once for every free connection of `pool`, so that the first name search on
// each connection does not read them again. It never waits for a connection; the ones it
// takes are held until the list is read.
Result<void> read_document_names_ahead(const DbPool& pool);

}  // namespace quillmere::storage::sqlite
