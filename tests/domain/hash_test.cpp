/*
 * Pins the exact output of the content, document and chunk hashes, since a changed result would no
 * longer match ids computed earlier. Content hashes are the first 32 hex digits of SHA-256, and a
 * chunk id is derived from a document id, an index and a content hash.
 */
#include "domain/hash/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::domain::hash {
namespace {

TEST(Hash, KnownVectors) {
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(doc_id("abc"), "d_eef5836975cfbc25bfea2b889f817b24");
  EXPECT_EQ(chunk_id("d_eef5836975cfbc25bfea2b889f817b24", 0, content_hash("abc")),
            "c_ad44d9c3a9bff223eaf5bab900eb0bbc");
}

TEST(Hash, InputsAreHashedExactlyAsGiven) {
  // Paths are not normalised: case, a leading "./" and the slash style each give another id.
  EXPECT_NE(doc_id("Notes/a.md"), doc_id("notes/a.md"));
  EXPECT_NE(doc_id("notes/a.md"), doc_id("./notes/a.md"));
  EXPECT_NE(doc_id("notes/a.md"), doc_id("notes\\a.md"));
  EXPECT_NE(chunk_id("d_x", 0, "h"), chunk_id("d_x", 1, "h"));
  // The index is 8 little-endian bytes: 256 and 1 must not collide.
  EXPECT_NE(chunk_id("d_x", 256, "h"), chunk_id("d_x", 1, "h"));
  std::string empty_id = doc_id("");
  // Two characters of "d_" plus 32 hex digits, even for empty input.
  EXPECT_EQ(empty_id.size(), 34u);
}

TEST(Hash, LongInputsHaveFixedLength) {
  std::string big(100000, 'x');
  EXPECT_EQ(content_hash(big).size(), 32u);
  EXPECT_EQ(content_hash(big), hex32(sha256(big)));
  for (char c : content_hash(big)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

}  // namespace
}  // namespace quillmere::domain::hash
