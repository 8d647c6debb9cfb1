# Writes a C++ source holding every file of UI_DIR (served to the page) and of BRIDGE_DIR
# (injected into it) as byte arrays in a table of names and media types.
file(GLOB ui_files LIST_DIRECTORIES false ${UI_DIR}/*)
file(GLOB bridge_files LIST_DIRECTORIES false ${BRIDGE_DIR}/*.js)
list(SORT ui_files)
list(SORT bridge_files)

function(media_type name out)
  get_filename_component(ext ${name} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(body "")
set(ui_rows "")
set(bridge_rows "")
set(index 0)
foreach(kind ui bridge)
  foreach(file IN LISTS ${kind}_files)
    get_filename_component(name ${file} NAME)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char asset_${index}[] = {${bytes} 0};\n")
    media_type(${name} type)
    string(APPEND ${kind}_rows "    {\"/${name}\", \"${type}\", asset_${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()

file(WRITE ${OUTPUT}.tmp "// Generated from the page and bridge folders; do not edit.
#include \"assets.hpp\"

namespace quillmere::desktop {
namespace {
${body}
const EmbeddedFile kPageFiles[] = {
${ui_rows}    {nullptr, nullptr, nullptr, 0},
};
const EmbeddedFile kBridgeFiles[] = {
${bridge_rows}    {nullptr, nullptr, nullptr, 0},
};
}  // namespace

const EmbeddedFile* page_files() { return kPageFiles; }
const EmbeddedFile* bridge_files() { return kBridgeFiles; }

}  // namespace quillmere::desktop
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
