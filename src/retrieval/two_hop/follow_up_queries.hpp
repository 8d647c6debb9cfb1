// The follow-up queries of the second hop: the parts of a compound question, its compressed
// form and a query anchored on the first pass's best hit. Pure text functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/outcome.hpp"

namespace quillmere::retrieval::two_hop {

// The parts of a compound question, its compressed form and one query anchored on the
// first pass's best hit, without repeats, at most `max_queries`.
std::vector<std::string> follow_up_queries(std::string_view question,
                                           const RetrievalOutcome& first_pass, size_t max_queries);

// Cuts at conjunctions (以及, 还有, 并且, 而且, 同时, 分别, " vs ", " VS ", 对比) and at
// sentence punctuation; keeps distinct trimmed parts of four or more characters.
std::vector<std::string> split_sub_queries(std::string_view question);

// The question without filler words and punctuation, blank-separated; nothing when that
// leaves fewer than two characters or changes nothing.
std::optional<std::string> compress_question(std::string_view question);

// Appends the trimmed candidate unless it is empty, the trimmed question or already listed.
void push_unique_query(std::string_view question, std::string candidate,
                       std::vector<std::string>& queries);

}  // namespace quillmere::retrieval::two_hop
