// Small builders shared by the retrieval tests.
#pragma once

#include <cstdint>
#include <string>

#include "calendar/calendar.hpp"
#include "retrieval/hit.hpp"

namespace quillmere::retrieval::testing {

// Epoch milliseconds of a UTC date-time.
inline int64_t utc_ms(int64_t year, unsigned month, unsigned day, int64_t hour = 0,
                      int64_t minute = 0, int64_t second = 0, int64_t millis = 0) {
  return *calendar::start_of_day_ms({year, month, day}) +
         ((hour * 60 + minute) * 60 + second) * 1000 + millis;
}

inline SearchHit make_hit(std::string chunk_id, std::string doc_id = "d") {
  SearchHit hit;
  hit.chunk_id = std::move(chunk_id);
  hit.doc_id = std::move(doc_id);
  return hit;
}

}  // namespace quillmere::retrieval::testing
