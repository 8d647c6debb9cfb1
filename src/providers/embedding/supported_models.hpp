// The embedding models the local provider loads, with the dimension of their vectors: the one
// list that the engine checks a configured model against and that the window offers.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quillmere::providers::embedding {

struct SupportedModel {
  std::string_view name;
  std::size_t dim;
};

inline constexpr std::array<SupportedModel, 3> kSupportedModels = {{
    {"bge-small-zh-v1.5", 512},
    {"bge-large-zh-v1.5", 1024},
    {"bge-m3", 1024},
}};

}  // namespace quillmere::providers::embedding
