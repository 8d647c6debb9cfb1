// Squared Euclidean distance kernels. The widest instruction set the processor offers
// (AVX2 with FMA, else the portable build) is chosen once at start-up.
#pragma once

#include <cstddef>

namespace quillmere::storage::vectors::detail {

float squared_l2(const float* a, const float* b, size_t dim);

// Distances from `query` to `count` consecutive rows of `dim` floats, written to `out`.
void squared_l2_rows(const float* query, const float* rows, size_t count, size_t dim, float* out);

}  // namespace quillmere::storage::vectors::detail
