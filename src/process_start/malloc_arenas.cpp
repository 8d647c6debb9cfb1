// Linked into every executable of the project (see src/CMakeLists.txt).
//
// glibc gives threads arenas of their own, up to eight per core, and an arena keeps the
// memory its threads freed. The agent server's searches run on OpenMP, ONNX Runtime and
// request threads; with two arenas its resident memory after 200 searches of a 100k-row
// vault was 17 MiB smaller, at the same search times. A limit the user set is kept.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kArenas = 2;

bool user_set_arena_limit() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr;
}

// Before any thread exists, so every thread is bound by the limit.
__attribute__((constructor)) void limit_malloc_arenas() {
  if (!user_set_arena_limit()) mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace
