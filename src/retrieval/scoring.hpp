// Final scores of the filtered hits and the one order hits are sorted by.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "retrieval/hit.hpp"

namespace quillmere::config {
struct Config;
}

namespace quillmere::retrieval {

// final = importance factor × stage weight × time factor × rrf_score + 0.03 × name score,
// reading PREFER_OPINION, TIME_DECAY_ENABLED and TIME_DECAY_HALF_LIFE of `config`.
void apply_final_scores(std::span<SearchHit> hits, const config::Config& config, int64_t now_ms);

// The one ranking rule of retrieval: greater score first; equal or incomparable scores
// (NaN) by chunk id, byte by byte, a prefix first.
bool ranks_before(double score_a, std::string_view id_a, double score_b, std::string_view id_b);

// a before b by final score, then chunk id (ranks_before).
bool hit_order(const SearchHit& a, const SearchHit& b);

// Stable sort by hit_order.
void sort_hits(std::vector<SearchHit>& hits);

}  // namespace quillmere::retrieval
