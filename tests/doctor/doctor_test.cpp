// The health checks on real stores in a temporary folder.
#include "doctor/doctor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../engine/kb_rows.hpp"
#include "storage/sqlite/connect.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::doctor {
namespace {

namespace fs = std::filesystem;
using storage::sqlite::DbPool;
using testing::add_chunk;
using testing::add_document;

// Each test gets its own temporary folder with a vault and three stores. The stores are optional
// because they can only be opened once SetUp has filled in the paths. Since dir is declared first
// it is destroyed last, after the stores that work inside it.
class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "vault");
    config.vault_path = dir / "vault";
    config.sqlite_path = dir / "data" / "rag.sqlite";
    config.vector_table_path = dir / "data" / "vectors";
    config.text_index_path = dir / "data" / "text_index";
    config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
    pool.emplace(*storage::sqlite::connect(config.sqlite_path));
    // Vectors here have four dimensions, so each row a test adds needs exactly four floats.
    vectors.emplace(*storage::vectors::VectorStore::open(config.vector_table_path, 4));
    bm25.emplace(*storage::text_index::Bm25Index::open_or_create(config.text_index_path, true));
  }

  // Uses EXPECT rather than ASSERT because ASSERT macros only compile in functions returning void.
  // On an error the test is marked failed and goes on with an empty report, in which find returns
  // null for every label.
  DoctorReport run() {
    auto report = run_doctor(config, *pool, *vectors, *bm25);
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report ? *report : DoctorReport{};
  }

  // The path is taken relative to config.vault_path as it stands at the call, so notes must be
  // written before a test points that setting elsewhere.
  void note(const std::string& path, std::string_view text) {
    testing::write_file(config.vault_path / path, text);
  }

  testing::TempDir dir;
  config::Config config;
  std::optional<DbPool> pool;
  std::optional<storage::vectors::VectorStore> vectors;
  std::optional<storage::text_index::Bm25Index> bm25;
};

// Returns a pointer into the report, valid only as long as that report lives, or null when no
// check has the label. Tests rely on the null to show that a line was left out.
const DoctorCheck* find(const DoctorReport& report, std::string_view label) {
  for (const auto& check : report.checks) {
    if (check.label == label) return &check;
  }
  return nullptr;
}

std::vector<std::string> labels(const DoctorReport& report) {
  std::vector<std::string> out;
  for (const auto& check : report.checks) out.push_back(check.label);
  return out;
}

TEST_F(Doctor, EmptyKnowledgeBaseIsHealthy) {
  // Labels are compared as a whole list, so adding, renaming or reordering a check breaks this
  // test even when the result stays healthy.
  auto report = run();
  EXPECT_EQ(
      labels(report),
      (std::vector<std::string>{
          "Obsidian vault is readable", "SQLite is queryable", "schema complete (5 tables)",
          "embedding model is cached", "chunk index state", "document/chunk coverage",
          "vector table (SQLite vector store)", "BM25 full-text index (SQLite FTS5)", "LLM"}));
  EXPECT_EQ(find(report, "chunk index state")->detail,
            "documents=0 chunks=0 indexed=0 pending=0 error=0");
  EXPECT_EQ(find(report, "vector table (SQLite vector store)")->detail,
            "0 vectors, matching indexed");
  EXPECT_EQ(find(report, "LLM")->detail,
            "not configured -> asking degrades to retrieval-only with sources");
  EXPECT_EQ(report.failures, 0u);
  EXPECT_EQ(report.infos, 1u);
  EXPECT_EQ(report.index_version, "4");
  auto json = to_json(report);
  // The default nlohmann json type sorts its keys and would put "checks" first. Finding
  // index_version in front shows that to_json keeps insertion order.
  EXPECT_EQ(json.begin().key(), "index_version");
  EXPECT_TRUE(json["checks"][0]["hint"].is_null());
}

TEST_F(Doctor, FindsTheProblemsOfABrokenKnowledgeBase) {
  note("not-a-folder.md", "x");
  // The path now exists but is a regular file, which must fail just as an unreadable vault does.
  // The note is written first because note() would otherwise treat this file as a folder.
  config.vault_path = dir / "vault" / "not-a-folder.md";
  config.model_cache_dir = dir / "no-models";
  config.llm_api_key_error = "the secret service is not running";
  // The tables already exist by now, so dropping one leaves an incomplete schema behind an open
  // pool.
  ASSERT_TRUE(storage::sqlite::execute(*pool, "DROP TABLE sessions").has_value());
  add_document(*pool, "d1", "a.md");
  add_chunk(*pool, "c1", "d1", 0, "x", 0, 1, "error");
  add_chunk(*pool, "c2", "d1", 1, "y", 1, 2, "pending");
  // Neither chunk above is marked indexed, so both vectors are surplus: 2 stored less 0 indexed
  // gives the 2 historical ones reported below.
  ASSERT_TRUE(vectors->add_rows(std::vector<std::string>{"v1", "v2"},
                                std::vector<std::vector<float>>{{1, 0, 0, 0}, {0, 1, 0, 0}}));

  auto report = run();
  EXPECT_EQ(find(report, "Obsidian vault is readable")->status, CheckStatus::Fail);
  EXPECT_EQ(find(report, "Obsidian vault is readable")->hint,
            "re-select the vault root in Settings");
  EXPECT_EQ(find(report, "embedding model is cached")->hint,
            "the cache directory must contain models--BAAI--bge-small-zh-v1.5");
  EXPECT_EQ(find(report, "chunk index state")->status, CheckStatus::Fail);
  EXPECT_EQ(find(report, "chunk index state")->hint, "check the errors first, then reindex");
  EXPECT_EQ(find(report, "pending chunks"), nullptr) << "errors hide the pending line";
  EXPECT_EQ(find(report, "chunk spans match source"), nullptr) << "the vault is no folder";
  const auto* vectors_line = find(report, "vector table (SQLite vector store)");
  // Surplus vectors are only a notice, while too few vectors would mean chunks that cannot be
  // found.
  EXPECT_EQ(vectors_line->status, CheckStatus::Info);
  EXPECT_EQ(vectors_line->detail, "2 vectors (2 are historical; reindex reclaims them)");
  // A credential error puts its own line at the end of the report, with the configured text passed
  // through unchanged.
  EXPECT_EQ(report.checks.back().label, "LLM credential");
  EXPECT_EQ(report.checks.back().detail, "the secret service is not running");
  const auto* schema = find(report, "schema complete (5 tables)");
  EXPECT_EQ(schema->status, CheckStatus::Fail);
  EXPECT_EQ(schema->detail, "missing tables: sessions");
}

TEST_F(Doctor, PendingChunksAndEmptyDocumentsAreNotices) {
  // Inserting from 6 down to 0 shows that the names are listed in sorted order rather than
  // insertion order. Seven documents also exceed the five names shown, so the list ends in an
  // ellipsis while the count stays 7.
  for (int i = 6; i >= 0; --i)
    add_document(*pool, "e" + std::to_string(i), "empty" + std::to_string(i) + ".md");
  add_document(*pool, "d1", "a.md");
  note("a.md", "hello");
  add_chunk(*pool, "c1", "d1", 0, "hello", 0, 5, "pending");
  auto report = run();
  const auto* pending = find(report, "pending chunks");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->detail, "1 chunk(s) not indexed yet");
  EXPECT_EQ(find(report, "document/chunk coverage")->detail,
            "7 document(s) produced no chunks: empty0.md, empty1.md, empty2.md, empty3.md, "
            "empty4.md …");
  // Pending chunks get a line of their own and leave the state check Ok; chunks with errors make
  // it fail.
  EXPECT_EQ(find(report, "chunk index state")->status, CheckStatus::Ok);
}

TEST_F(Doctor, ChunkSpansAreCheckedInCodePoints) {
  note("zh.md", "前言：知识库的笔记");
  note("edited.md", "the text was edited since");
  add_document(*pool, "d1", "zh.md");
  // Counting code points from 0, the three characters occupy 3 to 6 with the end excluded. In
  // UTF-8 bytes the same text would be 9 to 18, so a byte-based check would report a mismatch.
  add_chunk(*pool, "c1", "d1", 0, "知识库", 3, 6);
  add_document(*pool, "d2", "edited.md");
  add_chunk(*pool, "c2", "d2", 0, "the note before", 0, 15);
  // The file holds 25 characters: the start at 20 lies inside it, the end at 400 does not. This
  // must count as a mismatch and not read past the text.
  add_chunk(*pool, "c3", "d2", 1, "beyond the end", 20, 400);
  // A chunk lacking either end of its span cannot be compared and counts as a mismatch too.
  add_chunk(*pool, "c4", "d2", 2, "no span", std::nullopt, 3);
  add_document(*pool, "d3", "deleted.md");
  add_chunk(*pool, "c5", "d3", 0, "a", 0, 1);
  add_chunk(*pool, "c6", "d3", 1, "b", 1, 2);

  auto report = run();
  const auto* spans = find(report, "chunk spans match source");
  ASSERT_NE(spans, nullptr);
  EXPECT_EQ(spans->status, CheckStatus::Fail);
  // The mismatches are c2, c3 and c4. Four chunks have a source file but only 2 count as checked,
  // so a mismatch need not be a checked chunk. c5 and c6 share deleted.md, which counts once
  // because missing sources are tallied per file.
  EXPECT_EQ(spans->detail, "checked 2 chunk(s); 3 mismatch(es); 1 source file(s) missing");
  // Examples are given per chunk, so a file name can repeat, and not each mismatch supplies one.
  EXPECT_EQ(spans->hint, "run quillmere reindex with 0.1.5+ (examples: edited.md, edited.md)");
}

TEST_F(Doctor, MissingFilesAloneDoNotFailTheSpanCheck) {
  add_document(*pool, "d1", "deleted.md");
  // The status defaults to indexed, which is what makes both index checks below come up one short.
  add_chunk(*pool, "c1", "d1", 0, "a", 0, 1);
  auto report = run();
  const auto* spans = find(report, "chunk spans match source");
  ASSERT_NE(spans, nullptr);
  EXPECT_EQ(spans->status, CheckStatus::Ok);
  EXPECT_EQ(spans->detail, "checked 0 chunk(s); 0 mismatch(es); 1 source file(s) missing");
  // One indexed chunk but no vector and no index document.
  EXPECT_EQ(find(report, "vector table (SQLite vector store)")->detail,
            "only 0 vectors but 1 chunks are marked indexed");
  EXPECT_EQ(find(report, "BM25 full-text index (SQLite FTS5)")->detail,
            "only 0 documents but 1 chunks are marked indexed");
}

}  // namespace
}  // namespace quillmere::doctor
