// Whether an answer says the knowledge base holds too little evidence to answer.
#pragma once

#include <string_view>

namespace quillmere::prompt {

// True when the text contains one of the fixed Chinese or English phrases of insufficiency,
// the English ones in any letter case.
bool says_insufficient(std::string_view answer);

}  // namespace quillmere::prompt
