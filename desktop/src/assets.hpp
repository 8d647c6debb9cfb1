// The files embedded into the executable when it is built: the page (desktop/ui), served
// from memory under the app scheme, and the bridge scripts injected into it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere::desktop {

struct EmbeddedFile {
  const char* path;        // "/index.html"; null ends a table
  const char* media_type;  // "text/html; charset=utf-8"
  const unsigned char* bytes;
  std::size_t size;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes), size}; }
};

// Tables ending with a null path.
const EmbeddedFile* page_files();
const EmbeddedFile* bridge_files();

// The page file at `path` ("/index.html"), or null.
const EmbeddedFile* find_page_file(std::string_view path);
// The named bridge script ("/bridge.js"), or null.
const EmbeddedFile* find_bridge_file(std::string_view path);

}  // namespace quillmere::desktop
