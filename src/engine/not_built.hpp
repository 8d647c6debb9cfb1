// Operations whose subsystem has not landed in this build answer with this error.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace quillmere::engine {

inline Error not_built_yet(std::string_view operation, std::string_view missing) {
  return Error::invalid(std::string(operation) + " is not built yet: " + std::string(missing) +
                        " is not part of this build");
}

}  // namespace quillmere::engine
