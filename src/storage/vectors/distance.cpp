#include "storage/vectors/distance.hpp"

#include <immintrin.h>

namespace quillmere::storage::vectors::detail {

namespace {

float squared_l2_portable(const float* a, const float* b, size_t dim) {
  float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
  for (size_t i = 0; i < dim; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

void squared_l2_rows_portable(const float* query, const float* rows, size_t count, size_t dim,
                              float* out) {
  for (size_t r = 0; r < count; ++r) out[r] = squared_l2_portable(query, rows + r * dim, dim);
}

__attribute__((target("avx2,fma"))) inline float horizontal_sum(__m256 v) {
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_movehdup_ps(half));
  return _mm_cvtss_f32(half);
}

// Squared differences of the first `end` values (a multiple of 32) in four independent
// accumulator chains; with `Prefetch`, the matching lines of `ahead` are requested too.
template <bool Prefetch>
__attribute__((target("avx2,fma"))) inline __m256 squared_l2_blocks(const float* a, const float* b,
                                                                    size_t end,
                                                                    const float* ahead) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
  for (size_t i = 0; i < end; i += 32) {
    if constexpr (Prefetch) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + i + 16), _MM_HINT_T0);
    }
    __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
    __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
    acc1 = _mm256_fmadd_ps(d1, d1, acc1);
    acc2 = _mm256_fmadd_ps(d2, d2, acc2);
    acc3 = _mm256_fmadd_ps(d3, d3, acc3);
  }
  return _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
}

__attribute__((target("avx2,fma"))) float squared_l2_avx2(const float* a, const float* b,
                                                          size_t dim) {
  size_t i = dim - dim % 32;
  __m256 acc = squared_l2_blocks<false>(a, b, i, nullptr);
  for (; i + 8 <= dim; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    acc = _mm256_fmadd_ps(d, d, acc);
  }
  float sum = horizontal_sum(acc);
  for (; i < dim; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// Row by row, prefetching the row four ahead: with the hardware prefetcher alone the
// scan of a cache-resident table stalls on loads.
__attribute__((target("avx2,fma"))) void squared_l2_rows_avx2(const float* query, const float* rows,
                                                              size_t count, size_t dim,
                                                              float* out) {
  constexpr size_t kRowsAhead = 4;
  for (size_t r = 0; r < count; ++r) {
    const float* row = rows + r * dim;
    if (dim % 32 == 0) {
      // Prefetching past the end of the matrix never faults.
      out[r] = horizontal_sum(squared_l2_blocks<true>(query, row, dim, row + kRowsAhead * dim));
    } else {
      out[r] = squared_l2_avx2(query, row, dim);
    }
  }
}

struct Kernels {
  float (*one)(const float*, const float*, size_t);
  void (*rows)(const float*, const float*, size_t, size_t, float*);
};

Kernels pick_kernels() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return {squared_l2_avx2, squared_l2_rows_avx2};
  }
  return {squared_l2_portable, squared_l2_rows_portable};
}

const Kernels kKernels = pick_kernels();

}  // namespace

float squared_l2(const float* a, const float* b, size_t dim) {
  return kKernels.one(a, b, dim);
}

void squared_l2_rows(const float* query, const float* rows, size_t count, size_t dim, float* out) {
  kKernels.rows(query, rows, count, dim, out);
}

}  // namespace quillmere::storage::vectors::detail
