// Model-name rules that change what the client sends.
#pragma once

#include <string_view>

namespace quillmere::providers::llm {

// True for "MiniMax-M3" and names that continue it, except those beginning "MiniMax-M3.1"
// (after trimming; byte-exact and case-sensitive). Such models get reasoning switched off.
bool is_minimax_m3_name(std::string_view model);

}  // namespace quillmere::providers::llm
