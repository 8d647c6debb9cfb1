// The stored form of an answer's source cards (the `sources_json` column of assistant
// messages): a compact JSON array of objects with seventeen keys in a fixed order.
#pragma once

#include <span>
#include <string>

#include "retrieval/source_card.hpp"

namespace quillmere::engine {

std::string sources_json(std::span<const retrieval::SourceCard> sources);

// Shortest decimal text that reads back to the same value: a whole value keeps ".0", very
// large or small magnitudes use an exponent ("1e-7"); none for NaN and infinities.
std::string json_number(float value);
std::string json_number(double value);

}  // namespace quillmere::engine
