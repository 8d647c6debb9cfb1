/*
 * Measures how an approximate index answers made-up queries and picks the cheapest setting that
 * meets a recall target. tune_search first has sample_queries derive noisy queries from live rows
 * and store the ids of their exact nearest rows. Each setting tried then goes through
 * sample_recall, which runs approximate_nearest per query and compares the ids with the stored
 * ones. For multipliers that can reach the target, a binary search finds the lists to probe, and
 * search_cost decides between the results. Timing comes last, since it needs the chosen setting,
 * and settles whether an exact scan is preferred.
 */
#include "storage/vectors/ann_tuning.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "storage/vectors/matrix.hpp"
#include "storage/vectors/top_k.hpp"

namespace quillmere::storage::vectors::detail {

namespace {

// Larger multipliers cost little (an exact distance each) and let fewer lists suffice.
constexpr std::array<size_t, 6> kCandidatesPerHit = {4, 8, 16, 32, 64, 128};

struct SampleQuery {
  std::vector<float> vector;
  std::vector<int64_t> nearest;  // row ids of the exact nearest hits, sorted by id
};

// Slots become row ids here, sorted so that sample_recall can look them up by binary search.
std::vector<int64_t> sorted_row_ids(const VectorMatrix& matrix, std::vector<Scored> scored) {
  std::vector<int64_t> ids;
  ids.reserve(scored.size());
  for (const Scored& s : scored) ids.push_back(matrix.row_ids()[s.slot]);
  std::ranges::sort(ids);
  return ids;
}

// Each query is a live row plus noise in a random direction. The loop is already shared between
// threads by query, so the scans inside it are held to one thread each.
std::vector<SampleQuery> sample_queries(const VectorMatrix& matrix, size_t wanted, size_t hits,
                                        double noise_share, int threads) {
  std::vector<uint32_t> live;
  for (uint32_t slot = 0; slot < matrix.slots(); ++slot) {
    if (matrix.is_live(slot)) live.push_back(slot);
  }
  // With no live rows the loop below does not run, so its division by count is never reached. For
  // 1000 live rows and a count of 200 the picks are positions 2, 7, 12 and so on up to 997.
  const size_t count = std::min(wanted, live.size());
  std::vector<SampleQuery> queries(count);
  const auto dim = matrix.dim();
#pragma omp parallel for num_threads(threads) schedule(dynamic)
  for (size_t i = 0; i < count; ++i) {
    // Halfway between the evenly spread training rows, so as not to favour them.
    const uint32_t slot = live[(2 * i + 1) * live.size() / (2 * count)];
    std::vector<float> widened(dim);
    matrix.decode_row(slot, widened.data());
    const float* row = widened.data();
    // Two places, because the row itself is found at distance 0. An exact duplicate makes the
    // second distance 0 as well, and a lone row gets 0 from the fallback below; both leave the
    // query unmoved.
    TopK two(2);
    matrix.scan(row, 0, static_cast<uint32_t>(matrix.slots()), two, 1);
    const auto nearest = two.take_sorted();
    const float other = nearest.size() > 1 ? nearest[1].distance : 0.0f;

    // Seeding by the query's index makes the sample independent of which thread takes it.
    std::mt19937 random(static_cast<uint32_t>(i) + 1);
    std::normal_distribution<float> normal;
    std::vector<float> noise(dim);
    double norm = 0;
    for (float& x : noise) {
      x = normal(random);
      norm += static_cast<double>(x) * x;
    }
    // Distances are squared, hence the root: with other at 4 and noise_share at 1.5 the noise gets
    // length 3. The floor under norm avoids a division by zero.
    const auto scale = static_cast<float>(noise_share * std::sqrt(other / std::max(norm, 1e-30)));
    SampleQuery& query = queries[i];
    query.vector.resize(dim);
    for (size_t d = 0; d < dim; ++d) query.vector[d] = row[d] + noise[d] * scale;
    TopK best(hits);
    matrix.scan(query.vector.data(), 0, static_cast<uint32_t>(matrix.slots()), best, 1);
    query.nearest = sorted_row_ids(matrix, best.take_sorted());
  }
  return queries;
}

// The nearest `hits` rows among the index's candidates for `query`, re-ranked exactly, as a
// search finds them.
std::vector<Scored> approximate_nearest(const AnnIndex& index, const VectorMatrix& matrix,
                                        const float* query, size_t hits, AnnSearchTuning tuning) {
  auto candidates = index.candidates(query, ann_candidate_count(hits, tuning.candidates_per_hit),
                                     {}, tuning.probes);
  if (!candidates) return {};
  TopK best(hits);
  for (int64_t row_id : *candidates) {
    auto slot = matrix.slot_of(row_id);
    // Ids without a live slot are dropped, as the exact scan passes over dead rows too.
    if (!slot || !matrix.is_live(*slot)) continue;
    best.push({matrix.distance(query, *slot), *slot});
  }
  return best.take_sorted();
}

// The mean share of each query's exact nearest hits among its re-ranked candidates.
double sample_recall(const AnnIndex& index, const VectorMatrix& matrix,
                     const std::vector<SampleQuery>& queries, size_t hits, AnnSearchTuning tuning,
                     int threads) {
  double found = 0;
  double wanted = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic) reduction(+ : found, wanted)
  for (size_t i = 0; i < queries.size(); ++i) {
    const SampleQuery& query = queries[i];
    // Hits are pooled over the queries. A query that gets no candidate list adds to wanted but not
    // to found, so it lowers the recall.
    wanted += static_cast<double>(query.nearest.size());
    const auto nearest = approximate_nearest(index, matrix, query.vector.data(), hits, tuning);
    for (int64_t id : sorted_row_ids(matrix, nearest)) {
      found += std::ranges::binary_search(query.nearest, id) ? 1 : 0;
    }
  }
  // Without queries the recall counts as full, so any target up to 1 is met and tune_search
  // narrows down to one list.
  return wanted > 0 ? found / wanted : 1.0;
}

// Mean milliseconds per query of `search` over the first `count` queries, run one after
// another as searches are.
template <class Search>
double mean_ms(const std::vector<SampleQuery>& queries, size_t count, Search search) {
  count = std::min(count, queries.size());
  if (count == 0) return 0;
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) search(queries[i].vector.data());
  const std::chrono::duration<double, std::milli> spent =
      std::chrono::steady_clock::now() - started;
  return spent.count() / static_cast<double>(count);
}

// Work per query, in operations: the probed lists' codes (a table look-up per code byte) and
// the exact distances of the candidates, which read scattered rows.
double search_cost(const AnnIndex& index, size_t hits, AnnSearchTuning tuning) {
  // Lists are taken to be equally long: 100000 rows in 400 lists give 250 rows each, so 10 probes
  // at 64 code bytes count as 160000 operations.
  const double rows_per_list =
      static_cast<double>(index.size()) / static_cast<double>(index.lists());
  const double scanned =
      static_cast<double>(tuning.probes) * rows_per_list * static_cast<double>(index.code_bytes());
  const double reranked =
      static_cast<double>(ann_candidate_count(hits, tuning.candidates_per_hit)) *
      static_cast<double>(index.dim()) * 2.0;
  return scanned + reranked;
}

}  // namespace

AnnTuningResult tune_search(const AnnIndex& index, const VectorMatrix& matrix,
                            const AnnTuningOptions& options) {
  const int threads =
      options.threads > 0
          ? options.threads
          : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const std::vector<SampleQuery> queries =
      sample_queries(matrix, options.queries, options.hits, options.noise, threads);
  auto recall = [&](AnnSearchTuning tuning) {
    return sample_recall(index, matrix, queries, options.hits, tuning, threads);
  };

  std::optional<AnnTuningResult> best;
  AnnTuningResult fallback;
  size_t upper = index.lists();
  for (size_t per_hit : kCandidatesPerHit) {
    const double at_upper = recall({upper, per_hit});
    if (at_upper < options.recall_target) {
      // Only a strictly better recall replaces the fallback, so among equals the smaller
      // multiplier stays.
      if (at_upper > fallback.recall)
        fallback = {{upper, per_hit}, at_upper, queries.size(), false};
      continue;
    }
    // The fewest lists that reach the target; recall grows with the lists probed.
    size_t low = 1;
    // Throughout the loop high meets the target and high_recall is the value measured there, so
    // nothing is measured again at the end. With 16 lists and a target met from 5 up, the loop
    // tries 8, 4, 6 and 5 and ends at 5.
    size_t high = upper;
    double high_recall = at_upper;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      const double r = recall({middle, per_hit});
      if (r >= options.recall_target) {
        high = middle;
        high_recall = r;
      } else {
        low = middle + 1;
      }
    }
    AnnTuningResult found{{high, per_hit}, high_recall, queries.size(), true};
    // Fewer lists can still cost more once the extra re-ranking is added, so the estimates are
    // compared instead of keeping the latest result.
    if (!best || search_cost(index, options.hits, found.tuning) <
                     search_cost(index, options.hits, best->tuning)) {
      best = found;
    }
    // More candidates never need more lists.
    upper = high;
    // From one list on, a larger multiplier could only add re-ranking work.
    if (upper == 1) break;
  }
  AnnTuningResult chosen = best ? *best : fallback;
  chosen.approximate_ms = mean_ms(queries, options.timed_queries, [&](const float* query) {
    approximate_nearest(index, matrix, query, options.hits, chosen.tuning);
  });
  // This scan runs with its default thread limit, unlike the one-thread scans that built the
  // sample.
  chosen.exact_ms = mean_ms(queries, options.timed_queries, [&](const float* query) {
    TopK nearest(options.hits);
    matrix.scan(query, 0, static_cast<uint32_t>(matrix.slots()), nearest);
  });
  // Equal times keep the index in use, including the 0 and 0 that come from timing no queries.
  chosen.tuning.scan_exactly = chosen.exact_ms < chosen.approximate_ms;
  return chosen;
}

}  // namespace quillmere::storage::vectors::detail
