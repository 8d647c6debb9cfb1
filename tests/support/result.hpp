// Unwrapping results in tests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "error.hpp"

namespace quillmere::testing {

// The value of a successful result; a failure is recorded with the error's display text
// and ends the test.
template <class T>
T ok(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    throw std::runtime_error(result.error().to_string());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quillmere::testing
