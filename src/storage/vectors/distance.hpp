// Squared Euclidean distance kernels. The widest instruction set the processor offers
// (AVX2 with FMA and half-precision conversion, else the portable build) is chosen once at
// start-up.
#pragma once

#include <cstddef>

namespace quillmere::storage::vectors::detail {

// An IEEE half-precision value, as the in-process matrix holds its rows.
using Half = _Float16;

float squared_l2(const float* a, const float* b, size_t dim);

// As above, with the row's half-precision values widened to single precision; and from
// `query` to `count` consecutive such rows of `dim` values, written to `out`.
float squared_l2_half(const float* query, const Half* row, size_t dim);
void squared_l2_half_rows(const float* query, const Half* rows, size_t count, size_t dim,
                          float* out);

// Rounds to the nearest half-precision value (ties to even; beyond its range, infinity).
void to_halves(const float* values, size_t count, Half* out);
void from_halves(const Half* values, size_t count, float* out);

}  // namespace quillmere::storage::vectors::detail
