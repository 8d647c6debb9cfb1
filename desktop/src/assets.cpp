/*
 * Looks up embedded files by exact, case-sensitive path, walking the table entry by entry until
 * the null path ends the search.
 */
#include "assets.hpp"

namespace quillmere::desktop {

namespace {
const EmbeddedFile* find_in(const EmbeddedFile* table, std::string_view path) {
  for (; table->path; ++table)
    if (path == table->path) return table;
  return nullptr;
}
}  // namespace

const EmbeddedFile* find_page_file(std::string_view path) {
  return find_in(page_files(), path);
}
const EmbeddedFile* find_bridge_file(std::string_view path) {
  return find_in(bridge_files(), path);
}

}  // namespace quillmere::desktop
