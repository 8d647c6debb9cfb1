/*
 * Runs the on-disk vector store through its handle, and the matrix, parallel row reader and
 * approximate index beneath it directly. Most search tests write fixed-seed random rows to a
 * temporary folder, then compare the hits with a ranking the test computes itself by brute force.
 * Some tests also open vectors.sqlite on a connection of their own to read or rewrite the stored
 * index row; the index must be built before that row can be edited, and each such edit also raises
 * build_id. Others write and read at the same time from two processes or several threads, or
 * damage or remove the files under open handles.
 */
#include "storage/vectors/vector_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "storage/vectors/ann_index.hpp"
#include "storage/vectors/distance.hpp"
#include "storage/vectors/matrix.hpp"
#include "storage/vectors/table.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::storage::vectors {
namespace {

using quillmere::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Moves the store out of the result, so the caller owns the handle. A failed open is recorded with
// EXPECT because gtest's ASSERT macros only work in functions that return void.
VectorStore open_store(const std::filesystem::path& path, uint64_t dim) {
  auto store = VectorStore::open(path, dim);
  EXPECT_TRUE(store.has_value()) << store.error().to_string();
  return std::move(*store);
}

std::vector<std::string> ids_of(const std::vector<VectorHit>& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits) ids.push_back(hit.chunk_id);
  return ids;
}

// Draws each component from a normal distribution, which favours no direction, then divides by the
// length. Squared distances between two such vectors therefore lie between 0 and 4. The generator
// is taken by reference and moves on with each call, so adding or reordering calls in a test
// changes all the data drawn after them.
std::vector<float> unit_vector(std::mt19937& random, size_t dim) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dim);
  float norm = 0;
  for (auto& x : v) {
    x = normal(random);
    norm += x * x;
  }
  for (auto& x : v) x /= std::sqrt(norm);
  return v;
}

// A plain loop kept apart from the library's kernels, so it can serve as an independent reference.
// It takes no square root, and `b` must be at least as long as `a`.
float squared_distance(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

// Two parallel lists in the shape `add_rows` takes: `ids[i]` names `vectors[i]`, so both must keep
// the same length and order.
struct Rows {
  std::vector<std::string> ids;
  std::vector<std::vector<float>> vectors;
};

// Numbering starts at 0 on each call, so two calls with the same prefix produce the same ids.
// Tests that write twice to one store use different prefixes, such as "c_old" and "c_new", to keep
// their rows apart.
Rows random_rows(std::mt19937& random, const std::string& prefix, size_t count, size_t dim) {
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    rows.ids.push_back(prefix + std::to_string(i));
    rows.vectors.push_back(unit_vector(random, dim));
  }
  return rows;
}

TEST(VectorStore, FreshFolderIsEmptyUntilTheFirstWriteCreatesTheTable) {
  TempDir dir;
  auto store = open_store(dir / "data" / "vectors", 3);
  EXPECT_EQ(store.count_rows().value(), 0u);
  EXPECT_TRUE(store.search(std::vector<float>{1, 0, 0}, 5).value().empty());
  // Deleting from a store that has no table succeeds, and must not create the table as a side
  // effect: the next two checks would see it.
  EXPECT_TRUE(store.delete_chunks(std::vector<std::string>{"c_1"}).has_value());
  EXPECT_TRUE(store.table_names().value().empty());
  EXPECT_FALSE(store.table_exists().value());

  ASSERT_TRUE(
      store.add_rows(std::vector<std::string>{"c_1"}, std::vector<std::vector<float>>{{1, 0, 0}}));
  EXPECT_THAT(store.table_names().value(), ElementsAre("chunks"));
  EXPECT_TRUE(store.table_exists().value());
  EXPECT_EQ(store.count_rows().value(), 1u);
}

TEST(VectorStore, OpenCreatesTheParentAndChecksTheDimensionAfterConnecting) {
  TempDir dir;
  auto store = VectorStore::open(dir / "a" / "b" / "vectors", 512);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));

  // 2147483648 is 2^31, one more than the largest signed 32-bit value, so this is the smallest
  // width that must be refused.
  auto too_wide = VectorStore::open(dir / "wide", 2147483648ull);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().to_string(), "Config error: vector dimension exceeds the i32 range");

  // A file where the folder should be: the connection fails first, as an Index error.
  quillmere::testing::write_file(dir / "blocked", "x");
  auto blocked = VectorStore::open(dir / "blocked", 2147483648ull);
  // The width is out of range here too, so getting an Index error instead of the Config error
  // above is what proves the order of the two checks.
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Index);
  EXPECT_THAT(blocked.error().message(), StartsWith("could not connect to the vector store at "));
}

TEST(VectorStore, SearchReturnsSquaredEuclideanDistancesNearestFirst) {
  TempDir dir;
  auto store = open_store(dir / "vectors", 2);
  ASSERT_TRUE(store.add_rows(std::vector<std::string>{"c_same", "c_opposite", "c_side"},
                             std::vector<std::vector<float>>{{1, 0}, {-1, 0}, {0, 1}}));
  // The limit of 5 is more than the three rows stored, which is allowed. From (1, 0) the distance
  // to (0, 1) is 1 + 1 = 2 and to (-1, 0) is 2 * 2 = 4, without a square root.
  auto hits = store.search(std::vector<float>{1, 0}, 5).value();
  ASSERT_THAT(ids_of(hits), ElementsAre("c_same", "c_side", "c_opposite"));
  EXPECT_FLOAT_EQ(hits[0].distance, 0.0f);
  EXPECT_FLOAT_EQ(hits[1].distance, 2.0f);
  EXPECT_FLOAT_EQ(hits[2].distance, 4.0f);
  EXPECT_THAT(ids_of(store.search(std::vector<float>{1, 0}, 1).value()), ElementsAre("c_same"));
  // The two extremes of the limit: 0 gives no hits, and SIZE_MAX gives just the three rows there
  // are, so the limit must not overflow or be taken as the size of the result.
  EXPECT_TRUE(store.search(std::vector<float>{1, 0}, 0).value().empty());
  EXPECT_EQ(store.search(std::vector<float>{1, 0}, SIZE_MAX).value().size(), 3u);
}

TEST(VectorStore, DeleteThenAddReplacesRowsAndQuotesNeedNoEscaping) {
  TempDir dir;
  auto store = open_store(dir / "vectors", 2);
  std::vector<std::string> ids = {"c_a", "c_'quoted'", "c_b"};
  ASSERT_TRUE(store.add_rows(ids, std::vector<std::vector<float>>{{1, 0}, {0, 1}, {-1, 0}}));

  // An id that is not in the table is passed over without failing the call, so 3 - 1 = 2 rows
  // remain. The quotes in the other id would end an SQL string literal if the id were pasted into
  // the statement.
  ASSERT_TRUE(store.delete_chunks(std::vector<std::string>{"c_'quoted'", "c_missing"}));
  EXPECT_EQ(store.count_rows().value(), 2u);
  ASSERT_TRUE(store.add_rows(std::vector<std::string>{"c_'quoted'"},
                             std::vector<std::vector<float>>{{0, -1}}));
  // The replaced row now matches the query at distance 0; its old vector (0, 1) would have come
  // last, at 4. c_a and c_b tie at 1 + 1 = 2, and the expected order puts c_a, written earlier,
  // first.
  auto hits = store.search(std::vector<float>{0, -1}, 3).value();
  ASSERT_THAT(ids_of(hits), ElementsAre("c_'quoted'", "c_a", "c_b"));
  EXPECT_FLOAT_EQ(hits[0].distance, 0.0f);

  // A second handle on the same folder reads the same version.
  auto other = open_store(dir / "vectors", 2);
  EXPECT_EQ(ids_of(other.search(std::vector<float>{0, -1}, 3).value()), ids_of(hits));
}

// Widths that take every path of the distance kernels: short rows, blocks with a tail,
// and whole blocks.
TEST(VectorStore, SearchesStayExactAfterManyDeletionsAtEveryWidth) {
  for (size_t dim : {3, 8, 100, 512}) {
    SCOPED_TRACE(dim);
    TempDir dir;
    // Seeding inside the loop gives each width its own repeatable data, whichever widths run
    // before it.
    std::mt19937 random(7);
    auto store = open_store(dir / "vectors", dim);
    Rows rows = random_rows(random, "c_", 200, dim);
    ASSERT_TRUE(store.add_rows(rows.ids, rows.vectors));
    // Deletes three quarters of the table, the first 150 of 200 rows, so the 50 survivors sit
    // behind a long run of deleted ones. The query still asks for 10 hits and must get all 10.
    std::vector<std::string> doomed(rows.ids.begin(), rows.ids.begin() + 150);
    ASSERT_TRUE(store.delete_chunks(doomed));

    auto query = unit_vector(random, dim);
    std::vector<std::pair<float, std::string>> expected;
    for (size_t i = 150; i < 200; ++i) {
      // The distance comes first in the pair, so the plain sort below ranks by distance and only
      // then by id.
      expected.emplace_back(squared_distance(query, rows.vectors[i]), rows.ids[i]);
    }
    std::sort(expected.begin(), expected.end());
    auto hits = store.search(query, 10).value();
    ASSERT_EQ(hits.size(), 10u);
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].chunk_id, expected[i].second);
      // A tolerance is needed because the reference adds its terms one by one, and a kernel that
      // adds them in another order rounds differently.
      EXPECT_NEAR(hits[i].distance, expected[i].first, 1e-5);
    }
  }
}

// Rows that half precision cannot tell apart: the held distances tie, the stored ones do not.
// The search must still return the nearest by the stored vectors, with their distances, for
// any limit, growing its pool of re-ranked rows as far as it takes.
TEST(VectorStore, SearchFindsTheExactNearestAmongRowsHalfPrecisionCannotTellApart) {
  constexpr size_t kDim = 64;
  std::mt19937 random(3);
  const std::vector<float> base = unit_vector(random, kDim);
  Rows rows;
  // 300 rows within a fraction of one half-precision step of `base`, then 300 far ones.
  for (size_t i = 0; i < 300; ++i) {
    std::vector<float> near = base;
    // Moves one component by 0 to 100 millionths. For i = 3, 111 % 101 = 10, so component 3 grows
    // by 0.00001. Multiplying by 37 scatters the offsets, so the order of writing does not match
    // the order of distance.
    near[i % kDim] += 1e-6f * static_cast<float>((i * 37) % 101);
    rows.ids.push_back("near_" + std::to_string(i));
    rows.vectors.push_back(near);
  }
  for (size_t i = 0; i < 300; ++i) {
    rows.ids.push_back("far_" + std::to_string(i));
    rows.vectors.push_back(unit_vector(random, kDim));
  }
  TempDir dir;
  auto store = open_store(dir / "vectors", kDim);
  ASSERT_TRUE(store.add_rows(rows.ids, rows.vectors));
  std::vector<float> query = base;
  // Moves the query off `base` so that the small offsets count. An offset d on one component now
  // changes the squared distance by about 0.02 * d; measured from `base` itself it would be only d
  // * d, far smaller for offsets of 0.0001 or less.
  for (float& x : query) x += 0.01f;
  // The second member is the row's position, so equal distances rank in the order of writing. Ties
  // do occur: rows 0, 101 and 202 get an offset of 0 and are exact copies of `base`. The search
  // has to break them the same way.
  std::vector<std::pair<float, size_t>> expected;
  for (size_t i = 0; i < rows.ids.size(); ++i) {
    // Uses the library's own kernel on the full-precision vectors, which is what lets the loop
    // below compare distances for equality instead of within a tolerance.
    expected.emplace_back(detail::squared_l2(query.data(), rows.vectors[i].data(), kDim), i);
  }
  std::sort(expected.begin(), expected.end());
  // The limits stay below the 300 near rows, so the whole result has to be picked from rows whose
  // held distances do not tell them apart.
  for (size_t limit : {1, 5, 40, 299}) {
    SCOPED_TRACE(limit);
    const auto hits = store.search(query, limit).value();
    ASSERT_EQ(hits.size(), limit);
    for (size_t i = 0; i < limit; ++i) {
      ASSERT_EQ(hits[i].chunk_id, rows.ids[expected[i].second]) << "rank " << i;
      ASSERT_EQ(hits[i].distance, expected[i].first) << "rank " << i;
    }
  }
}

TEST(VectorStore, WrongWidthsAreRejectedAndNothingIsWritten) {
  TempDir dir;
  auto store = open_store(dir / "vectors", 4);
  // The first vector has the right width and only the second is short, so an empty store
  // afterwards shows that the call is all or nothing. The message counts from 0, hence "vector 1".
  // No table exists either, so the widths are checked before one is created.
  auto short_vector = store.add_rows(std::vector<std::string>{"c_1", "c_2"},
                                     std::vector<std::vector<float>>{{1, 0, 0, 0}, {1, 0, 0}});
  ASSERT_FALSE(short_vector.has_value());
  EXPECT_EQ(short_vector.error().to_string(),
            "Invalid data: vector 1 has dimension 3 but 4 was expected");
  EXPECT_EQ(store.count_rows().value(), 0u);
  EXPECT_FALSE(store.table_exists().value());

  // Two ids with one vector. This mismatch is reported as an Index error, unlike the wrong width
  // above, which is "Invalid data".
  auto unpaired = build_batch(store, std::vector<std::string>{"c_1", "c_2"},
                              std::vector<std::vector<float>>{{1, 0, 0, 0}});
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(unpaired.error().kind(), ErrorKind::Index);
  EXPECT_THAT(unpaired.error().message(), StartsWith("could not build the vector batch: "));

  ASSERT_TRUE(store.add_rows(std::vector<std::string>{"c_1"},
                             std::vector<std::vector<float>>{{1, 0, 0, 0}}));
  auto query = store.search(std::vector<float>{1, 0, 0}, 3);
  ASSERT_FALSE(query.has_value());
  EXPECT_THAT(query.error().to_string(),
              StartsWith("Index error: could not build the vector query: "));

  // Reopened with another model's width: writes and queries say what to do.
  auto wider = open_store(dir / "vectors", 8);
  auto write = wider.add_rows(std::vector<std::string>{"c_2"},
                              std::vector<std::vector<float>>{std::vector<float>(8, 0.5f)});
  // Opening with another width succeeded; the conflict only shows on use. The vector has 8
  // components, as this handle expects, so it is the comparison with the stored table that refuses
  // it.
  ASSERT_FALSE(write.has_value());
  EXPECT_THAT(write.error().message(),
              StartsWith("could not write vectors: the table holds vectors of dimension 4, not 8"));
  EXPECT_FALSE(wider.search(std::vector<float>(8, 0.5f), 3).has_value());
  // Counted through the first handle: the refused write left the table as it was.
  EXPECT_EQ(store.count_rows().value(), 1u);
}

TEST(VectorStore, EnsureAnnIndexReportsWhyItSkips) {
  TempDir dir;
  auto store = open_store(dir / "vectors", 4);
  struct Case {
    uint64_t rows, min_rows;
    std::string outcome;
  };
  // The row count is what the caller claims; nothing has been written here. The threshold applied
  // is the larger of `min_rows` and 256: a `min_rows` of 100 is reported as 256, so 200 rows are
  // too few, while 65536 stays as it is. A count of zero is answered before any threshold.
  for (const auto& c : std::vector<Case>{
           {0, 100, "skipped (no vectors)"},
           {200, 100, "skipped (200 rows < threshold 256 (IVF_PQ needs >= 256); using flat scan)"},
           {1200, 65536,
            "skipped (1200 rows < threshold 65536 (IVF_PQ needs >= 256); using flat scan)"},
       }) {
    EXPECT_EQ(store.ensure_ann_index(c.rows, c.min_rows).value(), c.outcome);
  }
  // Enough rows claimed but no table: opening it fails.
  auto missing = store.ensure_ann_index(300, 100);
  // The claimed 300 rows pass the threshold of 256, so the call gets as far as opening the table.
  // This is an error, while the skips above are ordinary outcomes.
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), StartsWith("could not open the vector table: "));
}

// Reads the watermark over a read-only connection of its own, so it reports what is on disk and
// not what a store handle holds. It returns -1 when there is no index table or no row, a value
// that cannot be mistaken for the row counts the tests expect.
int64_t stored_watermark(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  EXPECT_EQ(
      sqlite3_open_v2((folder / "vectors.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  int64_t watermark = -1;
  if (sqlite3_prepare_v2(db, "SELECT watermark FROM store_ann_index", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    watermark = sqlite3_column_int64(stmt, 0);
  }
  // The statement must be finalized first, since `sqlite3_close` refuses to close a connection
  // that still has one. Finalizing a null statement does nothing, so a failed prepare can take the
  // same way out.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return watermark;
}

// Random rows, written to `store`.
Rows added_rows(const VectorStore& store, std::mt19937& random, const std::string& prefix,
                size_t count, size_t dim) {
  Rows rows = random_rows(random, prefix, count, dim);
  EXPECT_TRUE(store.add_rows(rows.ids, rows.vectors));
  return rows;
}

// Runs `sql` on the store's database; returns the first column of each row as text.
std::vector<std::string> run_sql(const std::filesystem::path& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((folder / "vectors.sqlite").c_str(), &db), SQLITE_OK);
  std::vector<std::string> rows;
  // SQLite calls this once per result row; returning 0 lets it go on to the next. The lambda
  // captures nothing, because only then does it convert to the C function pointer `sqlite3_exec`
  // takes, so the output list travels through the void pointer. An SQL NULL becomes the text
  // "NULL", and statements without result rows add nothing.
  auto collect = [](void* into, int columns, char** values, char**) {
    auto& out = *static_cast<std::vector<std::string>*>(into);
    out.emplace_back(columns > 0 && values[0] != nullptr ? values[0] : "NULL");
    return 0;
  };
  char* error = nullptr;
  // `sqlite3_exec` runs statements separated by semicolons one after another, which the test that
  // rebuilds the index table relies on.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), collect, &rows, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  // The message is allocated by SQLite and has to be released with its own function, which accepts
  // null.
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

// On tables this small the exact scan measures faster than any index, and searches would
// leave the index aside: these tests make them go through it.
void search_through_the_index(const std::filesystem::path& folder) {
  // Call this after the index is created: with no row in the table the update changes nothing.
  // Raising build_id as well sets the row apart from the one an open handle may already hold.
  run_sql(folder, "UPDATE store_ann_index SET scan_exactly = 0, build_id = build_id + 1");
}

TEST(VectorStore, ApproximateIndexMergesNewerRowsAndSkipsDeletedOnes) {
  TempDir dir;
  std::mt19937 random(11);
  constexpr size_t kDim = 16;
  auto store = open_store(dir / "vectors", kDim);
  Rows indexed = random_rows(random, "c_old", 600, kDim);
  ASSERT_TRUE(store.add_rows(indexed.ids, indexed.vectors));
  ASSERT_THAT(store.ensure_ann_index(600, 100).value(), Eq("created"));
  EXPECT_EQ(stored_watermark(dir / "vectors"), 600);
  search_through_the_index(dir / "vectors");

  // Written after the index was built, so these 20 rows lie above its watermark of 600 and can
  // only be found by the part of the search that reads newer rows exactly.
  Rows newer = random_rows(random, "c_new", 20, kDim);
  ASSERT_TRUE(store.add_rows(newer.ids, newer.vectors));
  // These 50 rows were live when the index was built, so it still covers them, and the search has
  // to drop them from what the index returns.
  std::vector<std::string> deleted(indexed.ids.begin(), indexed.ids.begin() + 50);
  ASSERT_TRUE(store.delete_chunks(deleted));

  auto check = [&](const VectorStore& handle) {
    for (size_t i = 0; i < 20; ++i) {
      auto hits = handle.search(newer.vectors[i], 5).value();
      ASSERT_FALSE(hits.empty());
      EXPECT_EQ(hits[0].chunk_id, newer.ids[i]);
      EXPECT_FLOAT_EQ(hits[0].distance, 0.0f);
    }
    // The range straddles the edge of the deletion: rows 40 to 49 are gone and must not appear at
    // all, while rows 50 to 99 must each find themselves first.
    for (size_t i = 40; i < 100; ++i) {
      auto hits = handle.search(indexed.vectors[i], 10).value();
      ASSERT_FALSE(hits.empty());
      if (i < 50) {
        EXPECT_THAT(ids_of(hits), ::testing::Not(::testing::Contains(indexed.ids[i])));
      } else {
        EXPECT_EQ(hits[0].chunk_id, indexed.ids[i]);
      }
      for (const auto& hit : hits) EXPECT_GE(hit.distance, 0.0f);
      // Hits from the index and from the newer rows are merged into one list, so its order is
      // checked as a whole.
      EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        return a.distance < b.distance;
      }));
    }
  };
  check(store);
  // A fresh handle loads the stored index and the same rows.
  check(open_store(dir / "vectors", kDim));

  // Too few live rows left to train: the build fails without failing the call.
  auto small = open_store(dir / "small", kDim);
  Rows few = random_rows(random, "c_few", 300, kDim);
  ASSERT_TRUE(small.add_rows(few.ids, few.vectors));
  ASSERT_TRUE(small.delete_chunks(std::span(few.ids).first(100)));
  // The claimed 300 rows pass the threshold of 256, but the build counts live rows: 300 - 100 =
  // 200. The reason comes back as an ordinary outcome text, so a caller that only checks for
  // errors will not notice that no index was made.
  EXPECT_THAT(small.ensure_ann_index(300, 100).value(),
              StartsWith("creation failed (the table holds 200 vectors"));
}

TEST(VectorStore, KeepsTheStoredIndexUntilUncoveredRowsExceedATenthOfCoveredOnes) {
  TempDir dir;
  std::mt19937 random(5);
  constexpr size_t kDim = 16;
  auto store = open_store(dir / "vectors", kDim);
  Rows indexed = random_rows(random, "c_old", 600, kDim);
  ASSERT_TRUE(store.add_rows(indexed.ids, indexed.vectors));
  ASSERT_THAT(store.ensure_ann_index(600, 100).value(), Eq("created"));
  search_through_the_index(dir / "vectors");

  Rows newer = random_rows(random, "c_new", 61, kDim);
  // A tenth of the 600 covered rows is 60, and the rule is "exceed", so exactly 60 newer rows keep
  // the old index. The row held back here tips the balance below.
  ASSERT_TRUE(store.add_rows(std::span(newer.ids).first(60), std::span(newer.vectors).first(60)));
  EXPECT_EQ(store.ensure_ann_index(660, 100).value(),
            "skipped (the index covers 600 rows; 60 newer rows are scanned exactly until they "
            "exceed a tenth of them)");
  EXPECT_EQ(stored_watermark(dir / "vectors"), 600);
  // The kept index still finds the rows it does not cover.
  EXPECT_EQ(store.search(newer.vectors[59], 1).value().at(0).chunk_id, newer.ids[59]);

  // The 61st newer row is more than a tenth of 600, so the index is built again and its watermark
  // moves up to 661.
  ASSERT_TRUE(store.add_rows(std::span(newer.ids).last(1), std::span(newer.vectors).last(1)));
  EXPECT_THAT(store.ensure_ann_index(661, 100).value(), Eq("created"));
  EXPECT_EQ(stored_watermark(dir / "vectors"), 661);
}

// The probe count measured at build time is stored with the index; an index stored by a
// version without it (no such columns) still serves searches and is replaced whole.
TEST(VectorStore, StoresTheMeasuredTuningAndReadsIndexesStoredWithout) {
  TempDir dir;
  std::mt19937 random(9);
  constexpr size_t kDim = 16;
  auto store = open_store(dir / "vectors", kDim);
  const Rows indexed = added_rows(store, random, "c_old", 2000, kDim);
  const std::string outcome = store.ensure_ann_index(2000, 100).value();
  EXPECT_THAT(outcome, Eq("created"));
  // `run_sql` returns only the first column of each row, so both numbers are joined into one text
  // and taken apart below at the space.
  const auto stored =
      run_sql(dir / "vectors", "SELECT probes || ' ' || candidates_per_hit FROM store_ann_index");
  ASSERT_EQ(stored.size(), 1u);
  const size_t probes = std::stoul(stored[0].substr(0, stored[0].find(' ')));
  // At least one list has to be probed, and no more than exist: the square root of 2,000 is about
  // 44.7, which gives 44 lists.
  EXPECT_GE(probes, 1u);
  EXPECT_LE(probes, 44u);  // the lists of 2,000 rows

  // The older shape: the same index without the tuning's columns.
  run_sql(dir / "vectors",
          "CREATE TABLE legacy (id INTEGER PRIMARY KEY CHECK (id = 1), build_id INTEGER NOT "
          "NULL, watermark INTEGER NOT NULL, data BLOB NOT NULL);"
          "INSERT INTO legacy SELECT id, build_id + 1, watermark, data FROM store_ann_index;"
          "DROP TABLE store_ann_index; ALTER TABLE legacy RENAME TO store_ann_index");
  auto legacy = open_store(dir / "vectors", kDim);
  // Checks every 97th row, 21 in all, spread over the whole table. Each must find itself first,
  // although the stored row no longer says how many lists to probe.
  for (size_t i = 0; i < 2000; i += 97) {
    EXPECT_EQ(legacy.search(indexed.vectors[i], 3).value().at(0).chunk_id, indexed.ids[i]);
  }
  // One row more than a tenth of 2,000, which is the smallest number that makes the next call
  // replace the index.
  const Rows newer = added_rows(legacy, random, "c_new", 201, kDim);
  EXPECT_THAT(legacy.ensure_ann_index(2201, 100).value(), Eq("created"));
  // The comparisons yield 1 for true, so "1 1 1" means a single index row with both tuning columns
  // present again and above zero.
  EXPECT_THAT(run_sql(dir / "vectors",
                      "SELECT count(*) || ' ' || (probes > 0) || ' ' || (candidates_per_hit > 0) "
                      "FROM store_ann_index"),
              ElementsAre("1 1 1"));
  EXPECT_EQ(open_store(dir / "vectors", kDim).search(newer.vectors[200], 1).value().at(0).chunk_id,
            newer.ids[200]);
}

// An index whose measured tuning found the exact scan faster is left aside: searches then
// return the exact nearest rows, which the same index probing one list does not.
// A large table is read on several connections at once; the copy must hold exactly what one
// connection reads: every row in order, deleted rows gone, and a stored vector of the wrong
// width held as a deleted row.
TEST(VectorStore, ALargeTableReadOnSeveralConnectionsSearchesAsOneRead) {
  constexpr size_t kDim = 8;
  constexpr size_t kRows = 80000;
  std::mt19937 random(23);
  TempDir dir;
  Rows rows = random_rows(random, "c", kRows, kDim);
  {
    // The writer lives only in this block, so it is closed before the table is edited directly and
    // the reader has to load the rows from disk.
    auto writer = open_store(dir / "vectors", kDim);
    ASSERT_TRUE(writer.add_rows(rows.ids, rows.vectors));
    std::vector<std::string> doomed;
    for (size_t i = 0; i < kRows; i += 7) doomed.push_back(rows.ids[i]);
    ASSERT_TRUE(writer.delete_chunks(doomed));
  }
  // One byte cannot hold eight floats, so this row is unusable. Row 1 is chosen because 1 is not a
  // multiple of 7 and the row has therefore not been deleted already.
  run_sql(dir / "vectors", "UPDATE chunks SET vector = x'00' WHERE chunk_id = 'c1'");
  std::vector<size_t> kept;
  for (size_t i = 0; i < kRows; ++i) {
    if (i % 7 != 0 && i != 1) kept.push_back(i);
  }
  auto reader = open_store(dir / "vectors", kDim);
  // Rows 0, 7, 14 and so on were deleted: (80000 + 6) / 7 rounds up to 11429, leaving 68571. The
  // unusable row is still counted here, so this is one more than `kept` holds.
  EXPECT_EQ(reader.count_rows().value(), kRows - (kRows + 6) / 7);
  // The first query is nearest to the unusable row, were it held alive.
  for (int q = 0; q < 5; ++q) {
    // The stored vectors have length 1, so from the origin they all lie at a squared distance of
    // about 1, whereas a bad row held as zeros would lie at 0 and come first. The near ties also
    // make this query strict about rounding and about the order of equal distances.
    const auto query = q == 0 ? std::vector<float>(kDim, 0.0f) : unit_vector(random, kDim);
    std::vector<std::pair<float, size_t>> expected;
    for (size_t i : kept) {
      expected.emplace_back(detail::squared_l2(query.data(), rows.vectors[i].data(), kDim), i);
    }
    std::ranges::sort(expected);
    const auto hits = reader.search(query, 20).value();
    ASSERT_EQ(hits.size(), 20u);
    for (size_t i = 0; i < hits.size(); ++i) {
      // The expected pairs carry row positions, so rows with equal distances must come back in the
      // order they were written, even though several connections read them.
      EXPECT_EQ(hits[i].chunk_id, rows.ids[expected[i].second]) << "query " << q << ", rank " << i;
      EXPECT_EQ(hits[i].distance, expected[i].first) << "query " << q << ", rank " << i;
    }
  }
}

// Connections reading shares of a list of rows must each find exactly their share; any other
// row, missing one or added one, tells that the table is not the one the list was read from.
TEST(VectorTable, RowsReadInParallelMustBeExactlyTheListedOnes) {
  constexpr size_t kDim = 4;
  std::mt19937 random(29);
  TempDir dir;
  {
    auto writer = open_store(dir / "vectors", kDim);
    added_rows(writer, random, "c", 1000, kDim);
  }
  const auto file = dir / "vectors" / "vectors.sqlite";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A table file is known by device and inode as well as by path, so a different file put at the
  // same path can be told apart.
  const detail::TableFile table{file, info.st_dev, info.st_ino};
  std::vector<int64_t> listed;
  // Relies on the row ids of a freshly written table running from 1 to 1000 without gaps.
  for (int64_t row_id = 1; row_id <= 1000; ++row_id) listed.push_back(row_id);
  // Each call fills a matrix of its own, so a refused read leaves nothing behind for the next. A
  // mismatch comes back as the value false and not as an error, so `value()` is good in all four
  // calls.
  auto read = [&](std::vector<int64_t> row_ids, const detail::TableFile& from) {
    detail::VectorMatrix matrix(kDim);
    return detail::read_rows_in_parallel(from, row_ids, 3, matrix).value();
  };
  EXPECT_TRUE(read(listed, table));
  std::vector<int64_t> missing_one = listed;
  // Removes row id 501 from the list while the table still has it, so a connection comes across a
  // row it was not told about.
  missing_one.erase(missing_one.begin() + 500);
  EXPECT_FALSE(read(missing_one, table));
  std::vector<int64_t> one_more = listed;
  // No row has id 0, since the ids start at 1, so a listed row cannot be found. The sort puts the
  // list back in ascending order, which moves the 0 to the front.
  one_more.insert(one_more.begin() + 400, 0);
  std::ranges::sort(one_more);
  EXPECT_FALSE(read(one_more, table));
  detail::TableFile other = table;
  // The path and the rows are still right and only the identity differs, which has to be enough to
  // refuse the read.
  other.inode += 1;
  EXPECT_FALSE(read(listed, other));
}

TEST(VectorStore, AnIndexSlowerThanTheExactScanIsLeftAside) {
  TempDir dir;
  std::mt19937 random(11);
  constexpr size_t kDim = 16;
  constexpr size_t kRows = 2000;
  constexpr size_t kLimit = 10;
  auto store = open_store(dir / "vectors", kDim);
  const Rows indexed = added_rows(store, random, "c", kRows, kDim);
  ASSERT_THAT(store.ensure_ann_index(kRows, 100).value(), Eq("created"));
  // Ranks all rows by a plain loop, without the store or its kernels, and returns the ids of the
  // ten nearest.
  auto exact_ids = [&](const std::vector<float>& query) {
    std::vector<std::pair<float, std::string>> scored;
    for (size_t i = 0; i < kRows; ++i) {
      float d = 0;
      for (size_t k = 0; k < kDim; ++k)
        d += (query[k] - indexed.vectors[i][k]) * (query[k] - indexed.vectors[i][k]);
      scored.emplace_back(d, indexed.ids[i]);
    }
    std::ranges::sort(scored);
    std::vector<std::string> ids;
    for (size_t i = 0; i < kLimit; ++i) ids.push_back(scored[i].second);
    return ids;
  };
  const Rows queries = random_rows(random, "q", 20, kDim);
  // Rewrites the stored index to probe a single list with one candidate per hit, sets whether it
  // is to be left aside, and counts the queries whose ids differ from the exact ones. A newly
  // opened reader makes sure the edited row is the one used.
  auto differing = [&](const char* scan_exactly) {
    run_sql(dir / "vectors", std::string("UPDATE store_ann_index SET probes = 1, "
                                         "candidates_per_hit = 1, build_id = build_id + 1, "
                                         "scan_exactly = ") +
                                 scan_exactly);
    auto reader = open_store(dir / "vectors", kDim);
    size_t count = 0;
    for (const auto& query : queries.vectors) {
      std::vector<std::string> ids;
      const auto hits = reader.search(query, kLimit).value();
      for (const auto& hit : hits) ids.push_back(hit.chunk_id);
      count += ids != exact_ids(query) ? 1 : 0;
    }
    return count;
  };
  // This count is the control: it shows that the crippled index really misses rows. Without it,
  // the zero below would prove nothing, as the index might be finding the exact rows anyway.
  EXPECT_GT(differing("0"), 0u);
  // The row still says one probe, so only the exact scan can bring all 20 queries to the right
  // answer.
  EXPECT_EQ(differing("1"), 0u);
  // Left aside, the index still covers its rows: the next ingest does not train it again.
  auto reader = open_store(dir / "vectors", kDim);
  EXPECT_THAT(reader.ensure_ann_index(kRows, 100).value(), StartsWith("skipped (the index covers"));
}

// Batches written as the indexer writes them (delete, then add), every fourth one
// followed by the deletion of an earlier batch. A reader must always see whole batches.
struct BatchWorkload {
  static constexpr size_t kBatches = 40, kBatchRows = 25, kDim = 4;
  // 40 * 25 = 1000, the most rows that can ever be live at once. Used as the search limit, it
  // keeps a batch from looking partial merely because the result was cut short.
  static constexpr size_t kAllRows = kBatches * kBatchRows;

  // A batch follows from its number alone, so it can be rebuilt later just to delete it, and a
  // writer in another process produces the same rows.
  static Rows batch(size_t b) {
    Rows rows;
    for (size_t i = 0; i < kBatchRows; ++i) {
      rows.ids.push_back("c_" + std::to_string(b) + "_" + std::to_string(i));
      rows.vectors.push_back({float(b), float(i), 0, 0});
    }
    return rows;
  }

  // Reports failure through its return value instead of a gtest assertion, because it also runs in
  // a forked child, where only the exit code reaches the parent.
  static bool write_all(const VectorStore& writer) {
    for (size_t b = 0; b < kBatches; ++b) {
      Rows rows = batch(b);
      if (!writer.delete_chunks(rows.ids) || !writer.add_rows(rows.ids, rows.vectors)) return false;
      // Batch 3 removes batch 1, batch 7 removes batch 5, and so on up to batch 39, which removes
      // 37: ten batches in all. Each has been written well before, so a reader may already have
      // seen it.
      if (b % 4 == 3 && !writer.delete_chunks(batch(b - 2).ids)) return false;
    }
    return true;
  }

  // Counts the hits per batch by cutting the id at its last underscore, so "c_12_7" belongs to
  // "c_12". A batch that is entirely absent is fine, as it may not be written yet or may be
  // deleted already; any count other than 25 means a write was seen halfway. A failed search also
  // counts as a failure.
  static ::testing::AssertionResult sees_whole_batches(const VectorStore& reader) {
    auto hits = reader.search(std::vector<float>(kDim, 0.0f), kAllRows);
    if (!hits) return ::testing::AssertionFailure() << hits.error().to_string();
    std::map<std::string, size_t> per_batch;
    for (const auto& hit : *hits) per_batch[hit.chunk_id.substr(0, hit.chunk_id.rfind('_'))]++;
    for (const auto& [name, count] : per_batch) {
      if (count != kBatchRows) {
        return ::testing::AssertionFailure() << "saw " << count << " rows of " << name;
      }
    }
    return ::testing::AssertionSuccess();
  }

  static void expect_final_state(const VectorStore& reader) {
    auto hits = reader.search(std::vector<float>(kDim, 0.0f), kAllRows).value();
    // Ten of the 40 batches were deleted, which leaves 30 * 25 = 750 rows.
    EXPECT_EQ(hits.size(), (kBatches - kBatches / 4) * kBatchRows);
    EXPECT_EQ(reader.count_rows().value(), hits.size());
  }
};

TEST(VectorStore, ASecondProcessAlwaysSeesWholeWrites) {
  TempDir dir;
  auto reader = open_store(dir / "vectors", BatchWorkload::kDim);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child opens a store of its own because an SQLite connection must not be carried across a
  // fork. `_exit` skips destructors and exit handlers, so the child does not tear down `dir` and
  // `reader`, which belong to the parent.
  if (child == 0) {
    auto writer = VectorStore::open(dir / "vectors", BatchWorkload::kDim);
    _exit(writer && BatchWorkload::write_all(*writer) ? 0 : 1);
  }
  int status = 0;
  // With WNOHANG the call returns 0 for as long as the child is running, so the reader keeps
  // searching during the writes. The call that ends the loop also collects the child and fills in
  // `status`.
  while (waitpid(child, &status, WNOHANG) == 0) {
    ASSERT_TRUE(BatchWorkload::sees_whole_batches(reader));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The last search in the loop may have run before the child's final write, so the finished state
  // is checked once more.
  EXPECT_TRUE(BatchWorkload::sees_whole_batches(reader));
  BatchWorkload::expect_final_state(reader);
}

TEST(VectorStore, SearchesOnTheWritersHandleSeeWholeWrites) {
  TempDir dir;
  auto store = open_store(dir / "vectors", BatchWorkload::kDim);
  std::atomic<bool> done = false;
  std::atomic<size_t> partial = 0;
  // Declared after the store and the two atomics that the threads use by reference, so it is
  // destroyed, and its threads joined, before they are.
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        if (!BatchWorkload::sees_whole_batches(store)) ++partial;
      }
    });
  }
  EXPECT_TRUE(BatchWorkload::write_all(store));
  // The flag has to be set before `clear`, which destroys the threads and so waits for each to
  // leave its loop. Only after that is `partial` final.
  done = true;
  readers.clear();
  EXPECT_EQ(partial.load(), 0u);
  BatchWorkload::expect_final_state(store);
}

TEST(VectorStore, CorruptDatabaseIsReportedAndLeftUntouched) {
  TempDir dir;
  const std::string garbage(8192, 'Z');
  quillmere::testing::write_file(dir / "vectors" / "vectors.sqlite", garbage);
  auto store = VectorStore::open(dir / "vectors", 4);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), ErrorKind::Index);
  EXPECT_THAT(store.error().message(), HasSubstr("could not connect to the vector store at "));
  EXPECT_EQ(quillmere::testing::read_file(dir / "vectors" / "vectors.sqlite"), garbage);

  // Damaged pages behind an intact header: the store opens, every operation reports the
  // damage, and nothing is rewritten.
  {
    // The block closes the store before the file is read and damaged, so no open handle writes to
    // it in between.
    auto before = open_store(dir / "later", 4);
    ASSERT_TRUE(before.add_rows(std::vector<std::string>{"c_1"},
                                std::vector<std::vector<float>>{{1, 0, 0, 0}}));
  }
  const auto file = dir / "later" / "vectors.sqlite";
  std::string bytes = quillmere::testing::read_file(file);
  // The page size is the big-endian 16-bit number at offset 16 of the header; page 1 holds
  // the schema and stays intact.
  const size_t page_size = (static_cast<uint8_t>(bytes[16]) << 8) | static_cast<uint8_t>(bytes[17]);
  // The file needs at least one page after the first, or the fill below would damage nothing and
  // the later checks would fail for the wrong reason.
  ASSERT_GT(bytes.size(), page_size);
  std::fill(bytes.begin() + page_size, bytes.end(), 'Z');
  quillmere::testing::write_file(file, bytes);

  auto damaged = open_store(dir / "later", 4);
  auto count = damaged.count_rows();
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().kind(), ErrorKind::Index);
  auto search = damaged.search(std::vector<float>{1, 0, 0, 0}, 3);
  ASSERT_FALSE(search.has_value());
  EXPECT_THAT(search.error().message(), StartsWith("could not open the vector table: "));
  EXPECT_FALSE(
      damaged
          .add_rows(std::vector<std::string>{"c_2"}, std::vector<std::vector<float>>{{0, 1, 0, 0}})
          .has_value());
  // Compared after the refused write as well as the failed reads, so none of them may have changed
  // a byte.
  EXPECT_EQ(quillmere::testing::read_file(file), bytes);
}

TEST(VectorStore, ARemovedFolderReadsAsNoTableAndIsRecreatedByTheNextWrite) {
  TempDir dir;
  auto writer = open_store(dir / "vectors", 2);
  auto reader = open_store(dir / "vectors", 2);
  ASSERT_TRUE(
      writer.add_rows(std::vector<std::string>{"c_old"}, std::vector<std::vector<float>>{{1, 0}}));
  // This search also makes the reader load the old row, so the checks after the removal show that
  // it lets go of rows it has already read.
  ASSERT_THAT(ids_of(reader.search(std::vector<float>{1, 0}, 3).value()), ElementsAre("c_old"));

  // Both handles stay open while the folder disappears beneath them. Files that are still open
  // remain readable on POSIX systems, so a handle has to look at the path to notice.
  std::filesystem::remove_all(dir / "vectors");
  EXPECT_EQ(reader.count_rows().value(), 0u);
  EXPECT_TRUE(reader.search(std::vector<float>{1, 0}, 3).value().empty());

  // The writer has to recreate the folder, the file and the table. The reader must then move over
  // to the new file, where only c_new exists.
  ASSERT_TRUE(
      writer.add_rows(std::vector<std::string>{"c_new"}, std::vector<std::vector<float>>{{0, 1}}));
  EXPECT_THAT(ids_of(reader.search(std::vector<float>{1, 0}, 3).value()), ElementsAre("c_new"));
}

// A held row is the stored one rounded to half precision; its distance must stay within the
// matrix's stated error of the stored row's, whatever the rows' lengths and widths.
TEST(VectorMatrix, HeldDistancesStayWithinTheirStatedErrorOfTheStoredRows) {
  std::mt19937 random(17);
  struct Case {
    size_t dim;
    float scale;  // rows and queries are unit vectors times this
  };
  // The scales push rounding to both ends. At 1e-5 and width 64 a typical component is near 1e-6,
  // well below the smallest normal half-precision number (about 6.1e-5), where the steps no longer
  // shrink with the value. At 250 the steps, and with them the errors, are far larger than for
  // unit vectors.
  for (Case c : {Case{512, 1.0f}, Case{20, 1.0f}, Case{100, 250.0f}, Case{64, 1e-5f}}) {
    SCOPED_TRACE(::testing::Message() << "dim " << c.dim << ", scale " << c.scale);
    detail::VectorMatrix matrix(c.dim);
    std::vector<std::vector<float>> stored;
    for (int64_t row = 1; row <= 300; ++row) {
      auto v = unit_vector(random, c.dim);
      for (float& x : v) x *= c.scale;
      // Rows are appended in order from id 1 to an empty matrix, so row id r sits in slot r - 1
      // and `stored[slot]` is its full-precision original. The append must come before the move
      // below, which empties `v`.
      matrix.append(row, "c", v);
      stored.push_back(std::move(v));
    }
    for (int q = 0; q < 20; ++q) {
      auto query = unit_vector(random, c.dim);
      for (float& x : query) x *= c.scale;
      for (uint32_t slot = 0; slot < stored.size(); ++slot) {
        const float held = matrix.distance(query.data(), slot);
        const float exact = detail::squared_l2(query.data(), stored[slot].data(), c.dim);
        // The bound is computed from the held distance, the only one known before the stored row
        // is read, and not from the exact one.
        ASSERT_LE(std::abs(held - exact), matrix.distance_error(held)) << "slot " << slot;
      }
    }
  }
}

// The scan splits long ranges over threads; whatever the split, it must keep exactly the rows
// one sorted pass keeps: nearest first, equal distances by slot, dead rows never.
TEST(VectorMatrix, ScanOverThreadsKeepsExactlyTheSortedPrefixTiesIncluded) {
  std::mt19937 random(11);
  for (size_t dim : {20, 32}) {
    // Few distinct vectors, so that nearly every distance ties with rows in other shares.
    std::vector<std::vector<float>> distinct;
    // 20,000 rows drawn from 40 vectors give about 500 copies of each, so the cut at k usually
    // falls inside a group of equal distances and only the slot decides which rows stay.
    for (int i = 0; i < 40; ++i) distinct.push_back(unit_vector(random, dim));
    detail::VectorMatrix matrix(dim);
    for (int64_t row = 1; row <= 20000; ++row)
      matrix.append(row, "c" + std::to_string(row), distinct[random() % distinct.size()]);
    // Removes rows 3, 10, 17 and so on. Slots start at 0, so these are slots 2, 9, 16.
    for (int64_t row = 3; row <= 20000; row += 7) matrix.remove(row);
    const auto query = unit_vector(random, dim);

    // The second range starts and ends inside the matrix, so the shares do not begin at slot 0.
    // Both ranges keep more than 3,000 live rows, which the largest k below needs.
    for (auto [begin, end] : {std::pair<uint32_t, uint32_t>{0, 20000}, {123, 17777}}) {
      std::vector<detail::Scored> sorted;
      for (uint32_t slot = begin; slot < end; ++slot) {
        if (matrix.is_live(slot)) sorted.push_back({matrix.distance(query.data(), slot), slot});
      }
      std::sort(sorted.begin(), sorted.end());
      for (size_t k : {1, 40, 3000}) {
        for (size_t threads : {1, 3, 4}) {
          SCOPED_TRACE(::testing::Message() << "dim " << dim << ", slots " << begin << ".." << end
                                            << ", k " << k << ", threads " << threads);
          detail::TopK best(k);
          matrix.scan(query.data(), begin, end, best, threads);
          auto kept = best.take_sorted();
          ASSERT_EQ(kept.size(), k);
          for (size_t i = 0; i < k; ++i) {
            ASSERT_EQ(kept[i].slot, sorted[i].slot) << "rank " << i;
            // Both sides use the matrix's held distances, so they must be equal to the bit.
            ASSERT_EQ(kept[i].distance, sorted[i].distance) << "rank " << i;
          }
        }
      }
    }
  }
}

// A query's lists are searched on several threads: whatever the split, the candidates are the
// nearest of all probed lists, each once, and the filter holds in every share.
TEST(AnnIndex, CandidatesFromListsSearchedOnThreadsMatchTheWholeRanking) {
  std::mt19937 random(5);
  constexpr size_t kDim = 8;
  detail::VectorMatrix matrix(kDim);
  // Candidates come back as row ids, so the chunk ids can stay empty.
  for (int64_t row = 1; row <= 20000; ++row) matrix.append(row, "", unit_vector(random, kDim));
  detail::AnnBuildOptions options;
  options.threads = 2;
  auto index = detail::AnnIndex::build(matrix, options);
  ASSERT_TRUE(index.has_value()) << index.error().message();
  const auto query = unit_vector(random, kDim);
  // 141 * 141 = 19881 fits within 20,000 and 142 * 142 = 20164 does not.
  const size_t all_lists = 141;  // the square root of the row count

  // Every list probed and every row asked for: the whole ranking, each row once.
  auto everything = index->candidates(query.data(), matrix.slots(), {}, all_lists).value();
  // The size alone could hide one row listed twice and another left out, so the set below checks
  // that the ids are distinct.
  ASSERT_EQ(everything.size(), matrix.slots());
  EXPECT_EQ(std::set<int64_t>(everything.begin(), everything.end()).size(), matrix.slots());

  for (size_t count : {1, 160, 5000}) {
    SCOPED_TRACE(count);
    auto nearest = index->candidates(query.data(), count, {}, all_lists).value();
    // With all lists probed nothing is approximate about which rows are considered, so a shorter
    // request must be exactly the start of the whole ranking.
    EXPECT_TRUE(std::equal(nearest.begin(), nearest.end(), everything.begin(),
                           everything.begin() + static_cast<std::ptrdiff_t>(count)));
    auto odd = index
                   ->candidates(
                       query.data(), count, [](int64_t id) { return id % 2 != 0; }, all_lists)
                   .value();
    // The filter has to apply before the cut to `count`: the expected ids are the whole ranking
    // filtered first and shortened afterwards. Filtering the nearest 5,000 would leave only about
    // half of them. There are 10,000 odd ids, so the resize never pads the list.
    std::vector<int64_t> expected_odd;
    std::copy_if(everything.begin(), everything.end(), std::back_inserter(expected_odd),
                 [](int64_t id) { return id % 2 != 0; });
    expected_odd.resize(count);
    EXPECT_EQ(odd, expected_odd);
  }
  // The default probes a part of the lists, still on several threads.
  EXPECT_EQ(index->default_probes(), all_lists * 3 / 10);
  // Integer division makes the default 141 * 3 / 10 = 42 lists. At an average of about 140 rows
  // each they hold several thousand rows, more than enough to fill 160.
  EXPECT_EQ(index->candidates(query.data(), 160, {}).value().size(), 160u);
}

}  // namespace
}  // namespace quillmere::storage::vectors
