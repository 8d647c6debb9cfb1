// Random identifiers of ingest runs, chat sessions and messages.
#pragma once

#include <string>

namespace quillmere::storage::sqlite {

// A random version-4 UUID as lower-case hyphenated text (36 characters).
std::string new_uuid_v4();

}  // namespace quillmere::storage::sqlite
