// The RAII layer's column reads and bindings, on a real database file.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

class SqlLayerTest : public ::testing::Test {
 protected:
  SqlLayerTest()
      : connection_(ok(Connection::open(dir_ / "t.sqlite", OpenMode::ReadWriteCreate,
                                        std::chrono::seconds(5)))) {}

  // Runs `sql` and hands its first row to `check`.
  template <class Check>
  void with_row(std::string_view sql, Check check) {
    // The statement lives only until this helper returns, so `check` must not keep the row. If
    // there is no row, the ASSERT leaves just this helper: `check` is skipped, the test is marked
    // failed and its remaining lines still run.
    auto statement = ok(connection_.prepare(sql));
    ASSERT_TRUE(ok(statement.step()));
    check(statement.row());
  }

  // Declared before the connection because members are built in order and destroyed in reverse:
  // the directory exists when the file is opened and outlasts the connection to it.
  testing::TempDir dir_;
  Connection connection_;
};

TEST_F(SqlLayerTest, TypedReadsCheckNameStorageClassNullAndUtf8) {
  // One row holds a value of each storage class. The CAST changes only the class of x'ff' and
  // keeps its byte, and ff cannot occur in UTF-8, so `bad` is a TEXT value that must be refused.
  with_row(
      "SELECT 'a' AS t, 5 AS i, NULL AS n, 1.5 AS r, x'00' AS b, CAST(x'ff' AS TEXT) AS bad",
      [](const Row& row) {
        EXPECT_EQ(row.text("t").value(), "a");
        EXPECT_EQ(row.int64("i").value(), 5);
        EXPECT_EQ(row.optional_text("n").value(), std::nullopt);
        EXPECT_EQ(row.optional_int64("n").value(), std::nullopt);
        EXPECT_EQ(row.optional_int64("i").value(), 5);

        struct Case {
          Result<void> read;
          std::string message;
        };
        // Discards the value and keeps the error, so that reads with different result types fit
        // into one table.
        auto drop = [](auto r) -> Result<void> {
          if (!r) return fail(r.error());
          return {};
        };
        // Names match exactly: "T" is not found although `t` exists. Numbers are not converted
        // either, so the REAL 1.5 is refused as an integer. A NULL is an error for the plain
        // reads, while the optional reads above turn it into nullopt.
        const Case cases[] = {
            {drop(row.text("T")), "no column found for name: T"},
            {drop(row.text("missing")), "no column found for name: missing"},
            {drop(row.text("i")),
             "error occurred while decoding column \"i\": mismatched types: expected SQL type "
             "TEXT, found INTEGER"},
            {drop(row.optional_text("b")),
             "error occurred while decoding column \"b\": mismatched types: expected SQL type "
             "TEXT, found BLOB"},
            {drop(row.int64("t")),
             "error occurred while decoding column \"t\": mismatched types: expected SQL type "
             "INTEGER, found TEXT"},
            {drop(row.int64("r")),
             "error occurred while decoding column \"r\": mismatched types: expected SQL type "
             "INTEGER, found REAL"},
            {drop(row.text("n")), "error occurred while decoding column \"n\": unexpected NULL"},
            {drop(row.int64("n")), "error occurred while decoding column \"n\": unexpected NULL"},
            {drop(row.text("bad")),
             "error occurred while decoding column \"bad\": text is not valid UTF-8"},
        };
        for (const auto& c : cases) {
          ASSERT_FALSE(c.read) << c.message;
          EXPECT_EQ(c.read.error().kind(), ErrorKind::Storage);
          EXPECT_EQ(c.read.error().message(), c.message);
        }
        // The `_if_present` reads answer a wrong storage class with nullopt, where text() and
        // optional_text() report a type mismatch.
        EXPECT_EQ(row.text_if_present("i"), std::nullopt);
        EXPECT_EQ(row.blob_if_present("t"), std::nullopt);
        EXPECT_EQ(row.blob_if_present("b"), Blob{0});
      });
}

TEST_F(SqlLayerTest, BindingsRoundTripAndAnEmptyBlobIsNotNull) {
  ok(connection_.execute_script("CREATE TABLE v (t TEXT, i INTEGER, o TEXT, b BLOB)"));
  std::optional<std::string> none;
  // The explicit length is needed because construction from a bare literal would stop at the NUL
  // and keep only "a". The round trip then proves that binding and reading go by length and not by
  // terminator.
  std::string with_nul("a\0b", 3);
  // 1 << 40 does not fit into 32 bits, so a narrowing bind or read would show up as a different
  // number.
  ok(execute(connection_, "INSERT INTO v VALUES (?, ?, ?, ?)", with_nul, std::int64_t{1} << 40,
             none, Blob{}));
  // typeof(b) asks SQLite what it stored. sqlite3_bind_blob given a null pointer binds NULL, and
  // an empty vector's data() may be null, so an empty blob can easily turn into NULL.
  with_row("SELECT t, i, o, b, typeof(b) AS kind FROM v", [&](const Row& row) {
    EXPECT_EQ(row.text("t").value(), with_nul);
    EXPECT_EQ(row.int64("i").value(), std::int64_t{1} << 40);
    EXPECT_EQ(row.optional_text("o").value(), std::nullopt);
    EXPECT_EQ(row.text("kind").value(), "blob");
  });
}

TEST_F(SqlLayerTest, FailuresCarrySqliteMessageAndExtendedCode) {
  ok(connection_.execute_script(
      "CREATE TABLE p (id TEXT PRIMARY KEY); INSERT INTO p VALUES ('x');"));
  auto duplicate = execute(connection_, "INSERT INTO p VALUES (?)", "x");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().to_string(), "Storage error: UNIQUE constraint failed: p.id");
  // The extended code carries the primary code in its low byte: 1555 = 6 * 256 + 19, where 19 is
  // SQLITE_CONSTRAINT. Without extended codes the value would be just 19.
  EXPECT_EQ(duplicate.error().storage_code(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY

  // SQLite compiles the text during prepare, so a syntax error appears here and not at the first
  // step.
  auto syntax = connection_.prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message().find("syntax error"), std::string::npos);
}

TEST_F(SqlLayerTest, TransactionRollsBackWhenTheBodyFails) {
  ok(connection_.execute_script("CREATE TABLE p (id TEXT PRIMARY KEY)"));
  // The second insert breaks the primary key and the body returns that error. The first insert had
  // succeeded, so a count of 0 afterwards shows that the whole transaction was undone and not just
  // the failing statement.
  auto result = in_transaction(connection_, [](Connection& c) -> Result<void> {
    ok(execute(c, "INSERT INTO p VALUES ('a')"));
    auto again = execute(c, "INSERT INTO p VALUES ('a')");
    if (!again) return fail(again.error());
    return {};
  });
  EXPECT_FALSE(result);
  EXPECT_FALSE(connection_.in_transaction());
  EXPECT_EQ(ok(fetch_count(connection_, "SELECT COUNT(*) FROM p")), 0);
}

TEST_F(SqlLayerTest, RealReadsCheckTheStorageClass) {
  with_row("SELECT 1.5 AS r, 2 AS i", [](const Row& row) {
    EXPECT_EQ(row.real("r").value(), 1.5);
    // The integer 2 is not widened to 2.0; real() insists on the REAL storage class.
    auto integer = row.real("i");
    ASSERT_FALSE(integer);
    EXPECT_EQ(integer.error().message(),
              "error occurred while decoding column \"i\": mismatched types: expected SQL type "
              "REAL, found INTEGER");
  });
}

TEST_F(SqlLayerTest, ReadTransactionSeesOneSnapshot) {
  using Counts = std::pair<std::int64_t, std::int64_t>;
  // WAL is what lets the other connection commit while this one is inside a read transaction. With
  // a rollback journal, its commit would wait for the reader to finish and run into the busy
  // timeout.
  ok(connection_.execute_script("PRAGMA journal_mode=WAL; CREATE TABLE p (id INTEGER)"));
  auto other =
      ok(Connection::open(dir_ / "t.sqlite", OpenMode::ReadWrite, std::chrono::seconds(5)));
  auto counts = ok(in_read_transaction(connection_, [&](Connection& c) -> Result<Counts> {
    // In SQLite the first read fixes the snapshot. The other connection then commits a row, yet
    // the second count is still 0; the count taken after the transaction has ended sees 1.
    auto before = ok(fetch_count(c, "SELECT COUNT(*) FROM p"));
    ok(execute(other, "INSERT INTO p VALUES (1)"));
    return Counts{before, ok(fetch_count(c, "SELECT COUNT(*) FROM p"))};
  }));
  EXPECT_EQ(counts, Counts(0, 0));
  EXPECT_FALSE(connection_.in_transaction());
  EXPECT_EQ(ok(fetch_count(connection_, "SELECT COUNT(*) FROM p")), 1);
}

TEST_F(SqlLayerTest, ReadWriteModeNeedsTheFileAndCloseWaitsForStatements) {
  // ReadWrite must not create the file: a wrong path has to fail and leave nothing behind.
  auto missing =
      Connection::open(dir_ / "missing.sqlite", OpenMode::ReadWrite, std::chrono::seconds(5));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.sqlite"));

  // The fixture's constructor has already created t.sqlite, so this mode can open it.
  auto open = ok(Connection::open(dir_ / "t.sqlite", OpenMode::ReadWrite, std::chrono::seconds(5)));
  // Held in an optional so that the statement can be finalized at a chosen moment, after the close
  // has been refused.
  std::optional<Statement> live(ok(open.prepare("SELECT 1")));
  auto closed = std::move(open).close();
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().message().find("unfinalized statements"), std::string::npos);
  live.reset();  // the deferred close completes here

  auto idle = ok(Connection::open(dir_ / "t.sqlite", OpenMode::ReadWrite, std::chrono::seconds(5)));
  EXPECT_TRUE(std::move(idle).close());
}

TEST(IndexError, NamesTheContextAndTheCause) {
  const auto io = Error::io("/data/x", std::make_error_code(std::errc::permission_denied));
  // A storage cause contributes its bare message, without the "Storage error: " prefix, while the
  // I/O cause below is quoted with its full to_string().
  EXPECT_EQ(index_error("could not open", Error::storage("disk I/O error", 10)).to_string(),
            "Index error: could not open: disk I/O error");
  EXPECT_EQ(index_error("could not open", io).message(), "could not open: " + io.to_string());
  EXPECT_EQ(index_error("could not open", "locked").kind(), ErrorKind::Index);
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
