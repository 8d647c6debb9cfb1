// What a command or a job of the desktop gives back: its value, or one error text that
// rejects the page's call unchanged (usually the core error's display text).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quillmere::desktop {

template <class T>
using Outcome = std::expected<T, std::string>;

inline std::unexpected<std::string> fail_text(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quillmere::desktop
