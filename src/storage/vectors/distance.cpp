/*
 * Computes squared Euclidean distances and converts between single and half precision, with one
 * portable and one AVX2 version of each operation. pick_kernels tests the processor once and fills
 * a table of function pointers, and the public functions at the end only forward to that table.
 * The AVX2 distances share squared_l2_blocks for the bulk of a vector and horizontal_sum to reduce
 * the result to one number. Sums are added in a different order in the two versions, so their last
 * bits can differ between machines.
 */
#include "storage/vectors/distance.hpp"

#include <immintrin.h>

namespace quillmere::storage::vectors::detail {

namespace {

// The simd reduction lets the compiler reorder the additions, which strict float rules would
// otherwise forbid. A dim of 0 gives 0.
template <class Value>
float squared_l2_portable(const float* a, const Value* b, size_t dim) {
  float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
  for (size_t i = 0; i < dim; ++i) {
    float d = a[i] - static_cast<float>(b[i]);
    sum += d * d;
  }
  return sum;
}

template <class Value>
void squared_l2_rows_portable(const float* query, const Value* rows, size_t count, size_t dim,
                              float* out) {
  for (size_t r = 0; r < count; ++r) out[r] = squared_l2_portable(query, rows + r * dim, dim);
}

template <class From, class To>
void convert_portable(const From* values, size_t count, To* out) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<To>(values[i]);
}

// Every processor with AVX2 and FMA also converts half precision (F16C), so the wide kernels
// ask for all three.
#define QUILLMERE_WIDE __attribute__((target("avx2,fma,f16c")))

// Folds the upper half onto the lower until one lane holds the total: 1 to 8 become 6, 8, 10, 12,
// then 16 and 20 in the low lanes, then 36.
QUILLMERE_WIDE inline float horizontal_sum(__m256 v) {
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_movehdup_ps(half));
  return _mm_cvtss_f32(half);
}

// The two overloads let the distance templates read either element type with the same code. Both
// loads accept unaligned addresses, so rows may start anywhere in a buffer.
QUILLMERE_WIDE inline __m256 load8(const float* values) {
  return _mm256_loadu_ps(values);
}

QUILLMERE_WIDE inline __m256 load8(const Half* values) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

// Squared differences of the first `end` values (a multiple of 32) in four independent
// accumulator chains; with `Prefetch`, the matching lines of `ahead` are requested too.
template <bool Prefetch, class Value>
QUILLMERE_WIDE inline __m256 squared_l2_blocks(const float* a, const Value* b, size_t end,
                                               const Value* ahead) {
  constexpr size_t kLine = 64;
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
  for (size_t i = 0; i < end; i += 32) {
    if constexpr (Prefetch) {
      const char* lines = reinterpret_cast<const char*>(ahead + i);
      // One request per cache line: 32 halves fill 64 bytes and need one, 32 floats fill 128 and
      // need two.
      for (size_t line = 0; line < 32 * sizeof(Value); line += kLine) {
        _mm_prefetch(lines + line, _MM_HINT_T0);
      }
    }
    // Each chain depends only on its own previous sum, so the multiply-adds of one round need not
    // wait for each other.
    __m256 d0 = _mm256_sub_ps(load8(a + i), load8(b + i));
    __m256 d1 = _mm256_sub_ps(load8(a + i + 8), load8(b + i + 8));
    __m256 d2 = _mm256_sub_ps(load8(a + i + 16), load8(b + i + 16));
    __m256 d3 = _mm256_sub_ps(load8(a + i + 24), load8(b + i + 24));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
    acc1 = _mm256_fmadd_ps(d1, d1, acc1);
    acc2 = _mm256_fmadd_ps(d2, d2, acc2);
    acc3 = _mm256_fmadd_ps(d3, d3, acc3);
  }
  return _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
}

template <class Value>
QUILLMERE_WIDE float squared_l2_avx2(const float* a, const Value* b, size_t dim) {
  // The vector is taken in blocks of 32, then of 8, then singly. For a dim of 77 the blocks cover
  // 0 to 63, one step of 8 covers 64 to 71, and the last 5 values are added one by one. Nothing is
  // read beyond dim.
  size_t i = dim - dim % 32;
  __m256 acc = squared_l2_blocks<false>(a, b, i, b);
  for (; i + 8 <= dim; i += 8) {
    __m256 d = _mm256_sub_ps(load8(a + i), load8(b + i));
    acc = _mm256_fmadd_ps(d, d, acc);
  }
  float sum = horizontal_sum(acc);
  for (; i < dim; ++i) {
    float d = a[i] - static_cast<float>(b[i]);
    sum += d * d;
  }
  return sum;
}

// Row by row, prefetching the row four ahead: with the hardware prefetcher alone the
// scan of a cache-resident table stalls on loads.
template <class Value>
QUILLMERE_WIDE void squared_l2_rows_avx2(const float* query, const Value* rows, size_t count,
                                         size_t dim, float* out) {
  constexpr size_t kRowsAhead = 4;
  for (size_t r = 0; r < count; ++r) {
    const Value* row = rows + r * dim;
    // Widths divisible by 32 leave no tail, so the block loop does the whole row, with the same
    // arithmetic as squared_l2_avx2. Other widths take that function and go without prefetching.
    if (dim % 32 == 0) {
      // Prefetching past the end of the matrix never faults.
      out[r] = horizontal_sum(squared_l2_blocks<true>(query, row, dim, row + kRowsAhead * dim));
    } else {
      out[r] = squared_l2_avx2(query, row, dim);
    }
  }
}

// Eight values at a time with rounding to nearest fixed in the instruction; the tail of up to
// seven uses a plain cast, which follows the current rounding mode, by default also to nearest.
QUILLMERE_WIDE void to_halves_avx2(const float* values, size_t count, Half* out) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), halves);
  }
  for (; i < count; ++i) out[i] = static_cast<Half>(values[i]);
}

QUILLMERE_WIDE void from_halves_avx2(const Half* values, size_t count, float* out) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, load8(values + i));
  for (; i < count; ++i) out[i] = static_cast<float>(values[i]);
}

#undef QUILLMERE_WIDE

// One entry per operation. The signatures all differ, so an initialiser in the wrong position
// fails to compile.
struct Kernels {
  float (*one)(const float*, const float*, size_t);
  float (*one_half)(const float*, const Half*, size_t);
  void (*half_rows)(const float*, const Half*, size_t, size_t, float*);
  void (*to_halves)(const float*, size_t, Half*);
  void (*from_halves)(const Half*, size_t, float*);
};

// The processor data is initialised first because this runs during static initialisation. All
// three features must be present, since a single unsupported instruction in a wide kernel would
// stop the process.
Kernels pick_kernels() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("f16c")) {
    return {squared_l2_avx2<float>, squared_l2_avx2<Half>, squared_l2_rows_avx2<Half>,
            to_halves_avx2, from_halves_avx2};
  }
  return {squared_l2_portable<float>, squared_l2_portable<Half>, squared_l2_rows_portable<Half>,
          convert_portable<float, Half>, convert_portable<Half, float>};
}

// Set during start-up and constant afterwards, so threads can read it without locking. Static
// initialisers in other source files must not call the functions below, as the pointers may still
// be null then.
const Kernels kKernels = pick_kernels();

}  // namespace

float squared_l2(const float* a, const float* b, size_t dim) {
  return kKernels.one(a, b, dim);
}

float squared_l2_half(const float* query, const Half* row, size_t dim) {
  return kKernels.one_half(query, row, dim);
}

// The caller provides room for count floats in out, and the rows must lie back to back, dim values
// apart.
void squared_l2_half_rows(const float* query, const Half* rows, size_t count, size_t dim,
                          float* out) {
  kKernels.half_rows(query, rows, count, dim, out);
}

void to_halves(const float* values, size_t count, Half* out) {
  kKernels.to_halves(values, count, out);
}

void from_halves(const Half* values, size_t count, float* out) {
  kKernels.from_halves(values, count, out);
}

}  // namespace quillmere::storage::vectors::detail
