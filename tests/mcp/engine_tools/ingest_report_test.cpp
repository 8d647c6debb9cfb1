// The ingest report text and the index summary line it shares with the reindex tool.
#include <gtest/gtest.h>

#include "mcp/engine_tools/index_tools.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

// Each number differs from the others, so a counter printed in the wrong place changes the text.
// For example, "chunks written" has to show index.indexed, 5, and not pipeline.chunks_written, 99.
// Error and link lists are left alone for the tests to fill.
ingestion::IngestReport sample_report() {
  ingestion::IngestReport report;
  report.pipeline.scanned = 12;
  report.pipeline.created = 3;
  report.pipeline.replaced = 2;
  report.pipeline.skipped = 6;
  report.pipeline.archived = 1;
  report.pipeline.chunks_written = 99;  // not shown
  report.index.indexed = 5;
  report.index.failed = 4;    // not shown
  report.index.embedded = 7;  // failed batches count too
  report.index.vector_rows = 40;
  report.index.bm25_docs = 41;
  report.index.elapsed_ms =
      calendar::Milliseconds(777);  // the caller's measurement is shown instead
  return report;
}

// With no vector index note the summary ends in a dash, and nothing follows the tip, not even a
// newline.
TEST(IngestReport, CleanRunGivesExactlyThreeLines) {
  EXPECT_EQ(
      format_ingest_report(sample_report(), calendar::Milliseconds(1234)),
      "ingest complete (1234 ms): scanned 12, created 3, replaced 2, skipped 6, archived 1\n"
      "index: chunks written 5, embedded 7, vector rows 40, BM25 docs 41, vector index \u2014\n"
      "tip: use search_kb to confirm the new content is searchable.");
}

TEST(IngestReport, ZeroMillisecondsAndVectorIndexNote) {
  auto report = sample_report();
  report.index.vector_index = "skipped (no vectors)";
  const std::string text = format_ingest_report(report, calendar::Milliseconds(0));
  EXPECT_TRUE(text.starts_with("ingest complete (0 ms): ")) << text;
  // The newline in the searched text pins the note to the end of the index line.
  EXPECT_NE(text.find(", vector index skipped (no vectors)\n"), std::string::npos) << text;
}

TEST(IngestReport, WarningsAndErrorLinesComeInOrderBeforeTheTip) {
  auto report = sample_report();
  report.pipeline.fm_warnings = 2;
  report.pipeline.errors = {"a", "b", "c"};
  report.pipeline.skipped_links = {"d.md: skipped: the link's target does not exist"};
  report.retried = 4;
  // The first entry holds the separator "; " itself. The count must still be 2, as it is the
  // number of entries and not of the pieces in the joined text.
  report.index.errors = {"batch 1: model; failed", "batch 2"};
  EXPECT_EQ(
      format_ingest_report(report, calendar::Milliseconds(9)),
      "ingest complete (9 ms): scanned 12, created 3, replaced 2, skipped 6, archived 1\n"
      "index: chunks written 5, embedded 7, vector rows 40, BM25 docs 41, vector index \u2014\n"
      "front-matter warnings: 2 (non-blocking)\n"
      "retried 4 chunk(s) that had failed to index before\n"
      "skipped links: 1: d.md: skipped: the link's target does not exist\n"
      "ingest errors: 3: a; b; c\n"
      "index errors: 2: batch 1: model; failed; batch 2\n"
      "tip: use search_kb to confirm the new content is searchable.");
}

// A kind of problem that did not occur gets no line at all, not a line with a zero. The last check
// also pins the index errors directly before the tip.
TEST(IngestReport, IndexErrorsAloneNeverReachTheIngestErrorsLine) {
  auto report = sample_report();
  report.index.errors = {"only one"};
  const std::string text = format_ingest_report(report, calendar::Milliseconds(1));
  EXPECT_EQ(text.find("ingest errors"), std::string::npos) << text;
  EXPECT_EQ(text.find("front-matter"), std::string::npos) << text;
  EXPECT_NE(text.find("\nindex errors: 1: only one\ntip: "), std::string::npos) << text;
}

TEST(IngestReport, HugeElapsedTimeIsWrittenInFull) {
  // The cast comes before the multiplication, so the product is formed in 128 bits. It is
  // 184467440737095516150, ten times what a 64-bit counter can hold, and would wrap in 64.
  const calendar::Milliseconds huge(static_cast<unsigned __int128>(UINT64_MAX) * 10);
  EXPECT_TRUE(format_ingest_report(sample_report(), huge)
                  .starts_with("ingest complete (184467440737095516150 ms): "));
}

// The summary line has no newline of its own, so a caller that adds further lines has to supply
// it. Changing only vector_index must change only the end of the line.
TEST(IndexSummary, ShowsTheNoteOrTheDash) {
  IndexSummary summary{
      .indexed = 1, .embedded = 2, .vector_rows = 3, .bm25_docs = 4, .vector_index = {}};
  EXPECT_EQ(format_index_summary(summary),
            "index: chunks written 1, embedded 2, vector rows 3, BM25 docs 4, vector index \u2014");
  summary.vector_index = "built";
  EXPECT_EQ(format_index_summary(summary),
            "index: chunks written 1, embedded 2, vector rows 3, BM25 docs 4, vector index built");
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
