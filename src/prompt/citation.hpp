// The check run on every model answer: source markers such as [S2] that name a source of the
// answer become [1], [2], … in the order of first citation; markers naming no source are
// removed and reported, and so are the sources the answer never cites.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::prompt::citation {

// What the check reads of an answer source: its evidence identifier (such as S3) and its chunk.
struct SourceRef {
  std::string_view source_id;
  std::string_view chunk_id;
};

struct CitedSource {
  std::string source_id;
  std::string chunk_id;
  std::uint32_t number = 0;  // the n written as [n], from 1

  bool operator==(const CitedSource&) const = default;
};

struct CitationCheck {
  std::string text;                  // the rewritten answer, trimmed
  std::vector<CitedSource> cited;    // one per distinct cited source, in order of first citation
  std::vector<std::string> invalid;  // identifiers of markers naming no source: sorted, unique
  std::vector<std::string> uncited;  // source ids never cited, in source order
};

// A marker is "[", optional white space, S or s, one or more ASCII digits, optional white
// space, "]"; its identifier is upper-cased (S3), and [S03] is not [S3]. Lists, ranges and
// full-width or corner brackets are not markers and stay as written.
CitationCheck validate_citations(std::string_view answer, std::span<const SourceRef> sources);

}  // namespace quillmere::prompt::citation
