// The small vault most retrieval-pass tests search: five notes of different collections,
// stages, tags, folders and dates, written into a FixtureKb.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "retrieval/hit.hpp"
#include "support/fixture_kb.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::retrieval::pass_test {

using quillmere::testing::FixtureKb;
using quillmere::testing::FixtureNote;

// 2024-03-15 12:00 UTC.
inline constexpr int64_t kMarch2024 = 1'710'504'000'000;

// Built on the first call and shared from then on, so the returned reference stays valid for the
// rest of the run. Tomatoes and watering appear in both the garden and the journal note, so a
// question about them can reach two notes that differ in tag, folder and date. Only the journal
// note sets its own modification time, and only the garden note has two chunks.
inline const std::vector<FixtureNote>& vault_notes() {
  static const std::vector<FixtureNote> notes = {
      {.path = "garden/tomatoes.md",
       .title = "番茄种植",
       .chunks = {"番茄每周浇水两次，夏天最好在早晨浇水，避免叶子沾水。",
                  "番茄需要充足的阳光和结实的支架。"},
       .stage = domain::KnowledgeStage::Digest,
       .tags = {"garden/vegetables"}},
      {.path = "work/weekly-report.md",
       .title = "项目周报",
       .chunks = {"本周完成了检索模块的接口设计，下周开始写测试。"},
       .tags = {"work"}},
      {.path = "cooking/noodles.md",
       .title = "手擀面",
       .chunks = {"面粉加水揉成面团，醒面半小时后擀薄切条。"},
       .stage = domain::KnowledgeStage::Opinion,
       .tags = {"cooking"}},
      {.path = "en/rust.md",
       .title = "Rust notes",
       .chunks = {"The borrow checker makes sure references never outlive the data they point to."},
       .stage = domain::KnowledgeStage::Opinion,
       .tags = {"programming/rust"}},
      {.path = "journal/2024-03.md",
       .title = "三月日记",
       .chunks = {"三月给番茄换了大花盆，浇水改成每周一次。"},
       .tags = {"journal"},
       .mtime_ms = kMarch2024},
  };
  return notes;
}

// GoogleTest creates a new fixture object for each test, so each one fills its own directory and
// knowledge base and may change them freely.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the chunk ids that add_note returns, so that tests can name expected chunks by path.
    for (const FixtureNote& note : vault_notes()) note_chunks_[note.path] = kb_.add_note(note);
  }

  // A path that is not in the vault yields an empty list, because the map's operator[] inserts
  // one.
  const std::vector<std::string>& chunks_of(const std::string& path) { return note_chunks_[path]; }

  // Must come before kb_, which is built from its path.
  quillmere::testing::TempDir dir_;
  FixtureKb kb_{dir_.path()};
  std::map<std::string, std::vector<std::string>> note_chunks_;
};

using quillmere::testing::ok;

// The distinct notes of the hits, in path order.
inline std::set<std::string> paths_of(const std::vector<SearchHit>& hits) {
  std::set<std::string> paths;
  for (const SearchHit& hit : hits) paths.insert(hit.source_path);
  return paths;
}

// Keeps the order of the hits and any repeats, unlike paths_of, so it suits checks of ranking.
inline std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const SearchHit& hit : hits) ids.push_back(hit.chunk_id);
  return ids;
}

}  // namespace quillmere::retrieval::pass_test
