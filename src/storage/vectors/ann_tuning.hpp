// Chooses how searches use a freshly built approximate index: the fewest inverted lists, and
// the candidates re-ranked per hit, whose exactly re-ranked candidates hold a target share
// of the exact nearest rows of sample queries.
//
// The sample queries are stored rows moved off the table by random noise longer than the
// row's distance to its nearest other row: a question is rarely closer to its answer than
// the table's rows are to each other, and an unmoved row would find itself in any list it
// is probed from, overstating recall.
#pragma once

#include <cstddef>

#include "storage/vectors/ann_index.hpp"

namespace quillmere::storage::vectors::detail {

struct AnnTuningOptions {
  double recall_target = 0.95;
  size_t hits = 40;  // the limit searches usually ask for
  size_t queries = 200;
  // The noise moving a sample row, as a multiple of the row's distance to its nearest other.
  // Questions embedded by the generated model at 100k rows needed about as many lists as rows
  // moved 1.5 times that far (2.5 points of recall fewer); rows moved less overstated recall.
  double noise = 1.5;
  // Threads over the sample queries; 0 takes the hardware's count, capped at 8.
  int threads = 0;
  // Sample queries timed one after another, as searches run, through the chosen tuning and
  // through the exact scan of every row.
  size_t timed_queries = 32;
};

struct AnnTuningResult {
  AnnSearchTuning tuning;
  double recall = 0;  // the mean share of the exact nearest hits found, on the sample
  size_t queries = 0;
  bool reached = false;  // false: no tuning reached the target and the best found is kept
  // Mean milliseconds a timed query took through the chosen tuning and by the exact scan;
  // `tuning.scan_exactly` is set when the exact scan was the faster.
  double approximate_ms = 0;
  double exact_ms = 0;
};

AnnTuningResult tune_search(const AnnIndex& index, const VectorMatrix& matrix,
                            const AnnTuningOptions& options = {});

}  // namespace quillmere::storage::vectors::detail
