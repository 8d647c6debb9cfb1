// Whether this build runs under the address sanitizer, which reserves a large address space
// of its own (so an address-space limit cannot be set) and handles fatal signals itself.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_UNDER_ASAN 1
#endif
#endif

namespace quillmere::testing {

#if defined(QUILLMERE_UNDER_ASAN)
inline constexpr bool kUnderSanitizers = true;
#else
inline constexpr bool kUnderSanitizers = false;
#endif

// "NAME=value" for each sanitizer option variable set in this process, so that a child
// started with an environment of its own keeps the run's suppressions and settings.
inline std::vector<std::string> sanitizer_environment() {
  std::vector<std::string> entries;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  return entries;
}

}  // namespace quillmere::testing
