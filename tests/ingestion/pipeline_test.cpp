// The ingest pipeline on real vaults and a real database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/hash/hash.hpp"
#include "fixture.hpp"
#include "ingestion/frontmatter/frontmatter.hpp"

namespace quillmere::ingestion::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the ingest pipeline over small vaults and checks both the report it returns and the rows it
// leaves in the database. Most tests run it more than once, so the rows stored by one run are the
// input that the next run compares the changed notes with. Some tests alter rows by SQL between
// runs to set up states that a plain ingest does not produce. No indexing pass runs here, so
// written chunks stay pending unless a test marks them itself. Runs expected to fail call
// pipeline::run directly, because its result then holds an error instead of a report.
class PipelineTest : public VaultTest {};

TEST_F(PipelineTest, GeneratedVaultIsWrittenWhole_thenSkippedWithoutWrites) {
  auto notes = testing::generate_vault(40, 8);
  write_notes(notes);
  // The expected number of warnings comes from parsing the same texts with the front matter
  // parser. The later check that it is above zero keeps the comparison from passing as 0 == 0.
  uint64_t warnings = 0;
  for (const auto& note : notes) warnings += frontmatter::parse(note.text).warnings.size();

  auto first = run_pipeline();
  EXPECT_EQ(first.scanned, notes.size());
  EXPECT_EQ(first.created, notes.size());
  // The counters are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(first.skipped + first.replaced + first.archived, 0u);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(first.fm_warnings, warnings);
  EXPECT_GT(warnings, 0u);
  // The query counts only active, pending chunks without an error, so equality also shows that
  // every chunk the report counts was stored in that state. The cast matches the signed type
  // count() returns.
  EXPECT_EQ(static_cast<int64_t>(first.chunks_written),
            count("SELECT COUNT(*) FROM chunks WHERE lifecycle = 'active' AND "
                  "index_status = 'pending' AND index_error IS NULL"));
  for (const auto& note : notes) expect_current(note.rel_path);

  // Metadata of three kinds of front matter and of the path.
  auto valid = *document(notes[0].rel_path);
  EXPECT_EQ(valid.knowledge_stage, domain::KnowledgeStage::Opinion);
  EXPECT_EQ(valid.importance, 1);
  EXPECT_EQ(valid.expire_at, "2031-01-01");
  EXPECT_THAT(valid.tags, ElementsAre("alpha", "t0", "笔记"));
  EXPECT_EQ(valid.source_title, "Note 0 笔记");
  EXPECT_EQ(valid.index_version, "4");
  EXPECT_EQ(valid.embedding_model, config_.embedding_model);
  auto broken = *document(notes[2].rel_path);
  EXPECT_EQ(broken.knowledge_stage, domain::KnowledgeStage::Raw);
  EXPECT_EQ(broken.importance, 3);
  EXPECT_EQ(document(notes[4].rel_path)->source_type, domain::SourceType::Meeting);
  // The path is percent-encoded byte by byte from UTF-8: each of the two Chinese characters
  // becomes three escapes, while the slashes between folders stay as they are.
  EXPECT_EQ(document(notes[2].rel_path)->source_uri,
            "obsidian://open?file=%E6%97%A5%E8%AE%B0/2024/note-00002.md");

  EXPECT_EQ(text_of("SELECT status AS value FROM ingest_runs"), "success");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE trigger_type = 'manual' AND "
                  "files_scanned = 40 AND documents_added = 40 AND finished_at IS NOT NULL AND "
                  "error_json IS NULL AND length(run_id) = 36"),
            1);

  // Taken before the second run: a chunk rewritten at a later time would raise this maximum, even
  // if the report claimed that nothing was written.
  auto before = text_of("SELECT max(updated_at) AS value FROM chunks");
  auto second = run_pipeline();
  EXPECT_EQ(second.skipped, notes.size());
  EXPECT_EQ(second.created + second.replaced + second.chunks_written, 0u);
  EXPECT_EQ(text_of("SELECT max(updated_at) AS value FROM chunks"), before);
  // A run that skips every note still records itself, so there are now two rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE status = 'success'"), 2);
}

TEST_F(PipelineTest, EditsMovesDeletionsAndReturnsKeepOneActiveVersion) {
  std::mt19937 rng(1);
  std::string long_note = "# Plan\n\n";
  // The note has to be long enough to split into several chunks. The paragraph added later must
  // fall into a chunk after the first, or the check that the first chunk keeps its identifier
  // would fail.
  for (int i = 0; i < 60; ++i) long_note += testing::english_sentence(rng) + "\n\n";
  write_note("plan.md", long_note);
  write_note("a/moving.md", "# Moving\n\nThis note moves to another folder.\n");
  write_note("gone.md", "# Gone\n\n要删除的笔记。\n");
  run_pipeline();
  // Read before the edit, since the next run archives these chunks and their number and first
  // identifier are needed afterwards.
  auto old_plan = active_chunks("plan.md");
  ASSERT_GE(old_plan.size(), 1u);

  write_note("plan.md", long_note + "A new closing paragraph.\n");
  move_note("a/moving.md", "b/moving.md");
  remove_note("gone.md");
  auto report = run_pipeline();
  EXPECT_EQ(report.replaced, 1u);
  EXPECT_EQ(report.created, 1u);   // the moved note, under its new path
  EXPECT_EQ(report.archived, 2u);  // its old path and the deleted note
  EXPECT_EQ(report.chunks_deleted, 0u);
  // All old chunks of the plan count as archived, including those the same run then revives, plus
  // one chunk each for the moved and the deleted note. With 4 old plan chunks the report would say
  // 4 + 1 + 1 = 6.
  EXPECT_EQ(report.chunks_archived, old_plan.size() + 2);
  for (auto path : {"plan.md", "b/moving.md"}) expect_current(path);
  EXPECT_EQ(document("gone.md")->lifecycle, domain::Lifecycle::Archived);
  EXPECT_EQ(document("a/moving.md")->lifecycle, domain::Lifecycle::Archived);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c JOIN documents d USING (doc_id) WHERE "
                  "d.lifecycle = 'archived' AND c.lifecycle = 'active'"),
            0);
  // An unchanged leading chunk keeps its identifier: revived, not added.
  auto new_plan = active_chunks("plan.md");
  EXPECT_EQ(new_plan.front().chunk_id, old_plan.front().chunk_id);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM chunks WHERE chunk_id = '" + old_plan.front().chunk_id + "'"), 1);

  // The deleted note returns unchanged: created again, its chunks revived.
  write_note("gone.md", "# Gone\n\n要删除的笔记。\n");
  // A return counts as created, not replaced, because the path had only an archived document. The
  // chunk count below ignores lifecycle, so a single row shows that the old chunk was used again
  // rather than joined by a second one.
  auto back = run_pipeline();
  EXPECT_EQ(back.created, 1u);
  expect_current("gone.md");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c JOIN documents d USING (doc_id) "
                  "WHERE d.source_path = 'gone.md'"),
            1);

  // Touched but unchanged: read, skipped, and its stored time left as it was.
  auto stored_mtime = document("plan.md")->file_mtime_ms;
  touch_note("plan.md");
  auto touched = run_pipeline();
  EXPECT_EQ(touched.skipped, touched.scanned);
  EXPECT_EQ(document("plan.md")->file_mtime_ms, stored_mtime);
  // Only the run with the edit, the move and the deletion removed chunks, so exactly one row
  // carries this number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE chunks_removed = " +
                  std::to_string(old_plan.size() + 2)),
            1);
}

TEST_F(PipelineTest, NewEmbeddingModelRewritesChunksAndDeletesTheOldOnes) {
  write_notes(testing::generate_vault(6, 5));
  auto first = run_pipeline();
  // The notes themselves do not change. The second run must therefore compare the stored model
  // with the configured one, as a check of content alone would skip all six.
  config_.embedding_model = "another-model";
  auto second = run_pipeline();
  EXPECT_EQ(second.replaced, 6u);
  // Chunks of the old model are deleted, whereas an edit under the same model archives them. Every
  // chunk of the first run goes, so none is left in the archived state.
  EXPECT_EQ(second.chunks_deleted, first.chunks_written);
  EXPECT_EQ(second.chunks_archived, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE lifecycle = 'archived'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE embedding_model = 'another-model'"), 6);
  // chunks_removed is 0 although chunks were deleted: the column follows chunks_archived, as the
  // run with edits and moves shows, and leaves deletions out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE documents_updated = 6 AND "
                  "chunks_removed = 0"),
            1);
}

TEST_F(PipelineTest, UnreadableAndUndecodableNotesAreReportedAndKeepTheirDocument) {
  write_note("good.md", "# Good\n\nfine text\n");
  // Ingested once as valid text, so that there is a stored document for the failed read to leave
  // alone.
  write_note("legacy.md", "# Legacy\n\nplain first\n");
  run_pipeline();
  // C4 opens a two-byte UTF-8 sequence, but E3 is not a continuation byte, so the text cannot be
  // decoded.
  write_note("legacy.md", "# Legacy\n\n\xC4\xE3\xBA\xC3 in GBK\n");
  std::filesystem::create_directories(vault() / "folder");
  // The link has a note's name and points inside the vault, so it gets as far as being read and
  // fails there. It is reported under errors, unlike dangling or outside links, which go to
  // skipped_links.
  std::filesystem::create_symlink(vault() / "folder", vault() / "folder-link.md");

  auto report = run_pipeline();
  EXPECT_THAT(report.errors, ElementsAre("folder-link.md: read failed: Is a directory",
                                         HasSubstr("legacy.md: not UTF-8 or read failed: ")));
  // A note that cannot be read is still present in the vault. Treating it as missing would archive
  // its document over a bad byte.
  EXPECT_EQ(report.archived, 0u);
  EXPECT_EQ(document("legacy.md")->lifecycle, domain::Lifecycle::Active);
  EXPECT_EQ(active_chunks("legacy.md").at(0).chunk_text, "# Legacy\n\nplain first\n");
  EXPECT_EQ(
      text_of(
          "SELECT status AS value FROM ingest_runs ORDER BY started_at DESC, rowid DESC LIMIT 1"),
      "partial");
  auto stored = nlohmann::json::parse(
      *text_of("SELECT error_json AS value FROM ingest_runs WHERE status = 'partial'"));
  EXPECT_EQ(stored, nlohmann::json(report.errors));
}

// Names that are not UTF-8 cannot be named by a document: shown with U+FFFD, two of them
// and a real file named so would share one path.
TEST_F(PipelineTest, NotesWhoseNamesAreNotUtf8AreSkippedWithAnErrorNamingThem) {
  // FF and FE never occur in UTF-8. In the folder name below, C3 opens a two-byte sequence that
  // the slash breaks off, so a valid file name inside a badly named folder is refused too.
  write_note("bad\xFF.md", "# First\n\nbytes one\n");
  write_note("bad\xFE.md", "# Second\n\nbytes two\n");
  write_note("bad\uFFFD.md", "# Real\n\nthe real file\n");
  write_note("dir\xC3/inner.md", "# Inner\n\nin a folder\n");

  auto report = run_pipeline();
  const std::string skipped =
      ": skipped: the file name is not valid UTF-8 (shown here with U+FFFD); rename the file to "
      "add it to the knowledge base";
  // The first two messages are identical because both bad bytes are shown as U+FFFD. Each file
  // still gets its own entry.
  EXPECT_THAT(report.errors, ElementsAre("bad\uFFFD.md" + skipped, "bad\uFFFD.md" + skipped,
                                         "dir\uFFFD/inner.md" + skipped));
  EXPECT_EQ(report.created, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 1);
  EXPECT_EQ(active_chunks("bad\uFFFD.md").at(0).chunk_text, "# Real\n\nthe real file\n");

  // Without the real file the path names nothing: its document is archived, not taken over.
  std::filesystem::remove(vault() / "bad\uFFFD.md");
  // The badly named files are reported again on every run while they exist, but their shown name
  // does not keep the document of the real file alive.
  auto again = run_pipeline();
  EXPECT_EQ(again.errors.size(), 3u);
  EXPECT_EQ(again.created, 0u);
  EXPECT_EQ(again.archived, 1u);
  EXPECT_EQ(document("bad\uFFFD.md")->lifecycle, domain::Lifecycle::Archived);
}

TEST_F(PipelineTest, LinkedNotesAreReadThroughTheListedPathOnly_andOtherLinksAreReported) {
  testing::TempDir outside;
  testing::write_file(outside / "secret.md", "# Secret\n\noutside the vault\n");
  write_note("real.md", "# Real\n\nlinked from elsewhere\n");
  std::filesystem::create_symlink(outside / "secret.md", vault() / "escape.md");
  std::filesystem::create_directories(vault() / "sub");
  std::filesystem::create_symlink(vault() / "real.md", vault() / "sub" / "alias.md");

  std::filesystem::create_symlink(vault() / "nowhere.md", vault() / "dangling.md");

  auto report = run_pipeline();
  // Counts real.md and sub/alias.md. The alias is a document of its own under the path where it
  // was listed, while the two refused links are not counted as scanned.
  EXPECT_EQ(report.scanned, 2u);
  EXPECT_THAT(report.skipped_links,
              ElementsAre("dangling.md: skipped: the link's target does not exist",
                          "escape.md: skipped: the link points outside the vault"));
  EXPECT_FALSE(document("escape.md").has_value());
  EXPECT_EQ(active_chunks("sub/alias.md").at(0).chunk_text, "# Real\n\nlinked from elsewhere\n");
  // Searches the stored text itself, so content from outside would be found under whatever path it
  // had been saved.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE chunk_text LIKE '%outside the vault%'"), 0);
}

// A failure inside a note's chunk writes must not leave its new hash, size and time behind:
// the next run reads the note again instead of skipping it with missing or stale chunks.
TEST_F(PipelineTest, FailedChunkWriteLeavesTheNoteToBeReadAgain) {
  write_note("kept.md", "# Kept\n\nold text\n");
  run_pipeline();
  // The trigger makes the database refuse single chunk inserts. In SQLite, ABORT undoes only the
  // failing statement and leaves the transaction open, so earlier writes for the same note
  // disappear only if the pipeline rolls them back.
  exec(
      "CREATE TRIGGER poison BEFORE INSERT ON chunks WHEN NEW.chunk_text LIKE '%POISON%' "
      "BEGIN SELECT RAISE(ABORT, 'injected chunk failure'); END;");
  write_note("kept.md", "# Kept\n\nPOISON edit\n");
  write_note("new.md", "# New\n\nPOISON from the start\n");

  // A storage failure ends the whole run with an error, while an unreadable note only makes it
  // partial. The run's row must still be closed as failed.
  auto failed = pipeline::run(pool(), config_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Storage);
  EXPECT_THAT(failed.error().to_string(), HasSubstr("injected chunk failure"));
  EXPECT_EQ(
      text_of(
          "SELECT status AS value FROM ingest_runs ORDER BY started_at DESC, rowid DESC LIMIT 1"),
      "failed");
  // The changed note still has its old row and chunks; the new note has no row at all.
  EXPECT_EQ(active_chunks("kept.md").at(0).chunk_text, "# Kept\n\nold text\n");
  EXPECT_NE(document("kept.md")->content_hash,
            domain::hash::content_hash("# Kept\n\nPOISON edit\n"));
  EXPECT_FALSE(document("new.md").has_value());

  exec("DROP TRIGGER poison");
  // Neither file was touched since the failure, so finding both again depends on the failed run
  // having stored nothing new about them.
  auto retried = run_pipeline();
  EXPECT_EQ(retried.replaced, 1u);
  EXPECT_EQ(retried.created, 1u);
  for (auto path : {"kept.md", "new.md"}) expect_current(path);
}

// A document archived or forgotten by the user keeps its active chunks; when its note is
// edited afterwards, the new chunks must not collide with them.
TEST_F(PipelineTest, NoteOfArchivedOrForgottenDocumentWithActiveChunksCanBeRewritten) {
  for (auto how : {"archived", "deleted"}) {
    SCOPED_TRACE(how);
    std::string path = std::string(how) + ".md";
    write_note(path, "# Title\n\nfirst version\n");
    run_pipeline();
    // Changes only the document row, so its chunk stays active. No excluded_reason is set, which
    // is why the edited note may come back here, unlike in the next test.
    exec("UPDATE documents SET lifecycle = '" + std::string(how) + "' WHERE source_path = '" +
         path + "'");
    write_note(path, "# Title\n\nsecond version\n");
    auto report = run_pipeline();
    // Created rather than replaced, since the path has no active document. The old chunk that was
    // still active is archived in the same run.
    EXPECT_EQ(report.created, 1u);
    EXPECT_EQ(report.chunks_archived, 1u);
    expect_current(path);
  }
}

// A note the user forgot or archived stays out, edited or not: the ingest neither brings its
// document back nor sets its chunks pending again, so nothing waits for an indexing pass that
// would never take it.
TEST_F(PipelineTest, NoteTheUserExcludedIsLeftAloneUntilRestored) {
  for (auto [how, reason] : {std::pair{"archived", "archived"}, {"deleted", "forgotten"}}) {
    SCOPED_TRACE(how);
    const std::string path = std::string(how) + ".md";
    write_note(path, "# Title\n\nfirst version\n");
    run_pipeline();
    // Stands in for the indexing pass. With every chunk marked indexed, any pending chunk found
    // later was set so by the runs below.
    exec("UPDATE chunks SET index_status = 'indexed'");
    exec(
        fmt::format("UPDATE documents SET lifecycle = '{}', excluded_reason = '{}' WHERE "
                    "source_path = '{}'",
                    how, reason, path));
    // The first pass writes the same text again and the second an edit, so both the unchanged and
    // the changed case must leave the document out.
    for (const char* text : {"# Title\n\nfirst version\n", "# Title\n\nsecond version\n"}) {
      write_note(path, text);
      auto report = run_pipeline();
      EXPECT_EQ(report.created + report.replaced, 0u);
      EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE index_status = 'pending'"), 0);
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM documents WHERE source_path = '{}' AND "
                                  "lifecycle = '{}'",
                                  path, how)),
                1);
    }
  }
}

TEST_F(PipelineTest, ProgressRecordsFollowTheRun) {
  write_note("a.md", "# A\n\none\n");
  write_note("b.md", "# B\n\ntwo\n");
  std::vector<IngestProgress> records;
  run_pipeline({}, [&](IngestProgress p) { records.push_back(std::move(p)); });
  // The last two values are notes done and notes in total. A record is sent before its note is
  // handled, so "parsing 2/2" comes with 1 done, and only the closing record reaches 2 of 2.
  EXPECT_THAT(records,
              ElementsAre(IngestProgress{IngestPhase::Scan, "scanned 2 Markdown file(s)", 0, 2},
                          IngestProgress{IngestPhase::Ingest, "parsing 1/2: a.md", 0, 2},
                          IngestProgress{IngestPhase::Ingest, "parsing 2/2: b.md", 1, 2},
                          IngestProgress{IngestPhase::Ingest,
                                         "ingest complete: created 2 / replaced 0 / skipped 0 / "
                                         "archived 0",
                                         2, 2}));
}

TEST_F(PipelineTest, LimitAndDryRun) {
  write_notes(testing::generate_vault(5, 3));
  run_pipeline({.limit = 2});
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 2);
  // The limit does not shorten the scan: all 5 files are counted, though only 2 become documents.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs WHERE files_scanned = 5"), 1);

  remove_note(testing::note_path(0));
  std::vector<IngestProgress> records;
  auto dry =
      run_pipeline({.dry_run = true}, [&](IngestProgress p) { records.push_back(std::move(p)); });
  EXPECT_TRUE(dry.dry_run);
  // Four notes remain. One of the two ingested earlier is skipped, the removed one would be
  // archived, and the other three would be created.
  EXPECT_EQ(dry.created, 3u);
  EXPECT_EQ(dry.skipped, 1u);
  EXPECT_EQ(dry.archived, 1u);
  EXPECT_GT(dry.chunks_written, 0u);
  // A dry run counts the document it would archive but not that document's chunks, while
  // chunks_written does count those it would write.
  EXPECT_EQ(dry.chunks_archived, 0u);
  // One scan record, four parsing records and the closing one: a dry run reports progress like a
  // real run.
  EXPECT_EQ(records.size(), 6u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE lifecycle = 'active'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs"), 1);

  // Zero means no notes at all, not "no limit". The removed note's document is still active in the
  // database, yet this run does not archive it.
  auto none = run_pipeline({.limit = 0});
  EXPECT_EQ(none.scanned, 4u);
  EXPECT_EQ(none.created + none.skipped + none.archived, 0u);
}

TEST_F(PipelineTest, FailedScanRecordsNoRun) {
  // The scan fails before a run is recorded, so the table stays empty, unlike a failure during
  // chunk writes, which leaves a failed row.
  config_.vault_path = dir_ / "missing";
  auto result = pipeline::run(pool(), config_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Config);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_runs"), 0);
}

// Rows written by another version or tool with words this one does not know: each fails
// only its own note, which is read again when present and archived when gone, with an
// error naming it; every other note is ingested, and the next run is clean.
TEST_F(PipelineTest, UnreadableDocumentRowsAreRewrittenOrArchived_andTheRestIsIngested) {
  for (auto path : {"present.md", "gone.md", "odd-lifecycle.md", "kept.md"})
    write_note(path, "# " + std::string(path) + "\n\nsome text\n");
  run_pipeline();
  exec("UPDATE documents SET source_type = 'bogus' WHERE source_path IN ('present.md', 'gone.md')");
  exec("UPDATE documents SET lifecycle = 'someday' WHERE source_path = 'odd-lifecycle.md'");
  remove_note("gone.md");
  remove_note("odd-lifecycle.md");
  write_note("new.md", "# New\n\nwritten after the damage\n");

  auto report = run_pipeline();
  // present.md counts as created because its old row could not be read and so could not be matched
  // for a replacement. The one skipped note is kept.md.
  EXPECT_EQ(report.created, 2u);  // new.md and present.md, read again
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(report.archived, 2u);
  EXPECT_THAT(
      report.errors,
      ::testing::UnorderedElementsAre(
          "present.md: the stored document could not be read (Invalid data: invalid value for "
          "source_type: bogus); the note is read again to replace it",
          "gone.md: the stored document could not be read (Invalid data: invalid value for "
          "source_type: bogus); its note is no longer in the vault, so the document is archived",
          "odd-lifecycle.md: the stored document could not be read (Invalid data: invalid value "
          "for lifecycle: someday); its note is no longer in the vault, so the document is "
          "archived"));
  EXPECT_EQ(
      text_of(
          "SELECT status AS value FROM ingest_runs ORDER BY started_at DESC, rowid DESC LIMIT 1"),
      "partial");
  expect_current("present.md");
  expect_current("new.md");
  EXPECT_EQ(document("present.md")->source_type, domain::SourceType::Note);
  // Archiving overwrites the unknown lifecycle word, so this row can be read as a document again.
  EXPECT_EQ(document("odd-lifecycle.md")->lifecycle, domain::Lifecycle::Archived);
  // Plain SQL looks at the lifecycle without decoding source_type, so the check holds whether or
  // not the unknown word is still in the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE source_path = 'gone.md' AND lifecycle = "
                  "'archived'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c JOIN documents d USING (doc_id) WHERE "
                  "d.source_path IN ('gone.md', 'odd-lifecycle.md') AND c.lifecycle = 'active'"),
            0);

  // The damage is reported once: the archived rows raise no further errors, and present.md, new.md
  // and kept.md are all skipped.
  auto next = run_pipeline();
  EXPECT_TRUE(next.errors.empty());
  EXPECT_EQ(next.skipped, 3u);
}

}  // namespace
}  // namespace quillmere::ingestion::test
