// Chat sessions and messages.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fixture.hpp"

namespace quillmere::storage::sqlite::test {
namespace {

// Adds one helper to DbTest, whose pool() every test here works on. The tests go through the
// storage functions and use raw SQL where they need rows those functions would not write.
class ChatTest : public DbTest {
 protected:
  // Stores a question and its answer as two separate inserts, user first, so one call raises a
  // session's message count by two. The user row leaves retrieval status and sources null while
  // the assistant row fills both. The session must exist already, because the foreign key refuses
  // a message without one.
  void exchange(const std::string& session_id, const std::string& question) {
    ok(insert_message(pool(), new_uuid_v4(), session_id, "user", question, std::nullopt,
                      std::nullopt));
    ok(insert_message(pool(), new_uuid_v4(), session_id, "assistant", "answer to " + question,
                      "found", R"([{"n":1}])"));
  }
};

TEST_F(ChatTest, ANewSessionHasNoMessagesAndOneTimeStamp) {
  auto id = ok(create_session(pool(), std::nullopt, "all"));
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID. Only lowercase
  // hex passes.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  auto session = ok(get_session(pool(), id));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->title, std::nullopt);
  EXPECT_EQ(session->collection_id, "all");
  EXPECT_EQ(session->message_count, 0);
  // Both columns must come from one clock reading; two readings could fall into different
  // milliseconds.
  EXPECT_EQ(session->created_at, session->updated_at);

  // An empty title is stored as an empty string and stays distinct from the null title above.
  auto titled = ok(create_session(pool(), "", "material_lib"));
  EXPECT_EQ(ok(get_session(pool(), titled))->title, "");
  // An unknown identifier is a successful lookup that holds no session, not an error.
  EXPECT_FALSE(ok(get_session(pool(), "no-such-session")));
}

TEST_F(ChatTest, AnExchangeMovesTheSessionToTheTop) {
  auto older = ok(create_session(pool(), "older", "all"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct time stamps
  auto newer = ok(create_session(pool(), "newer", "all"));
  EXPECT_EQ(ok(list_sessions(pool(), 200)).at(0).session_id, newer);

  // Without this second pause the exchange could share a millisecond with the creation of the
  // newer session, and the expected order would rest on a tie.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  exchange(older, "why?");
  auto sessions = ok(list_sessions(pool(), 200));
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].session_id, older);
  EXPECT_EQ(sessions[0].message_count, 2);
  EXPECT_EQ(sessions[1].message_count, 0);
  auto messages = ok(session_messages(pool(), older, 500));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].retrieval_status, std::nullopt);
  EXPECT_EQ(messages[0].sources_json, std::nullopt);
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].retrieval_status, "found");
  EXPECT_EQ(messages[1].sources_json, R"([{"n":1}])");
  // The last message, here the answer, gives the session its updated_at, so the two texts are
  // identical and not merely close.
  EXPECT_EQ(sessions[0].updated_at, messages[1].created_at);
  // Two sessions exist, so a single row shows that the limit is applied.
  EXPECT_EQ(ok(list_sessions(pool(), 1)).size(), 1u);
}

TEST_F(ChatTest, TheNewestMessagesComeOldestFirstUpToTheLimit) {
  auto id = ok(create_session(pool(), std::nullopt, "all"));
  // Thirty exchanges make 60 messages, q0 to q29. A limit of 10 leaves the last five exchanges,
  // q25 to q29.
  for (int i = 0; i < 30; ++i) exchange(id, "q" + std::to_string(i));
  auto latest = ok(session_messages(pool(), id, 10));
  ASSERT_EQ(latest.size(), 10u);
  for (int i = 0; i < 5; ++i) {
    // The last five exchanges, question before answer even when both share a millisecond.
    EXPECT_EQ(latest[2 * i].content, "q" + std::to_string(25 + i));
    // Questions sit at even positions and answers right after them: for i = 3, position 6 holds
    // q28 and position 7 its answer.
    EXPECT_EQ(latest[2 * i + 1].content, "answer to q" + std::to_string(25 + i));
  }
  // Reading an unknown session gives an empty list, whereas writing to one fails, as the next test
  // shows.
  EXPECT_TRUE(ok(session_messages(pool(), "unknown", 500)).empty());
}

TEST_F(ChatTest, AMessageForAnUnknownSessionIsRefusedAndNothingStored) {
  // The result is kept unwrapped because failure is expected. SQLite enforces foreign keys only on
  // connections that switch them on, so this also depends on how the pool was opened.
  auto result =
      insert_message(pool(), new_uuid_v4(), "missing", "user", "hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Storage error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count(pool(), "SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(ChatTest, DeleteRemovesTheSessionWithItsMessages) {
  auto id = ok(create_session(pool(), "t", "all"));
  auto kept = ok(create_session(pool(), "k", "all"));
  exchange(id, "a");
  exchange(kept, "b");
  // The returned flag says whether a session was removed: true here, false for the repeated call
  // and for an identifier that never existed.
  EXPECT_TRUE(ok(delete_session(pool(), id)));
  EXPECT_FALSE(ok(get_session(pool(), id)));
  // Two exchanges stored four messages. The two left belong to the kept session, so the delete
  // reached only its own.
  EXPECT_EQ(count(pool(), "SELECT COUNT(*) FROM messages"), 2);
  EXPECT_FALSE(ok(delete_session(pool(), id)));
  EXPECT_FALSE(ok(delete_session(pool(), "never-existed")));
}

TEST_F(ChatTest, RowReadersFollowTheColumnRules) {
  // NULLs never fail; columns are found by name in any order; a mistyped column fails the
  // whole list.
  exec(pool(),
       "INSERT INTO sessions VALUES ('s1', NULL, 'all', '2026-01-01T00:00:00.000Z', "
       "'2026-01-01T00:00:00.000Z')");
  // The unknown column extra is ignored, and the nulls for session_id and message_count read as an
  // empty string and 0.
  auto reordered = ok(fetch_all(pool(),
                                "SELECT 1 AS extra, NULL AS message_count, updated_at, created_at, "
                                "collection_id, NULL AS title, NULL AS session_id FROM sessions",
                                ChatSession::from_row));
  ASSERT_EQ(reordered.size(), 1u);
  EXPECT_EQ(reordered[0].session_id, "");
  EXPECT_EQ(reordered[0].message_count, 0);
  EXPECT_EQ(reordered[0].collection_id, "all");

  struct Case {
    std::string sql;
    std::string message;
  };
  // Each statement spoils one column: title is absent, collection_id is an integer, message_count
  // is a real number. The message names the column at fault.
  const Case cases[] = {
      {"SELECT session_id, collection_id, created_at, updated_at, 0 AS message_count FROM "
       "sessions",
       "no column found for name: title"},
      {"SELECT session_id, title, 5 AS collection_id, created_at, updated_at, 0 AS "
       "message_count FROM sessions",
       "error occurred while decoding column \"collection_id\": mismatched types: expected SQL "
       "type TEXT, found INTEGER"},
      {"SELECT session_id, title, collection_id, created_at, updated_at, 1.5 AS message_count "
       "FROM sessions",
       "error occurred while decoding column \"message_count\": mismatched types: expected SQL "
       "type INTEGER, found REAL"},
  };
  for (const auto& c : cases) {
    auto rows = fetch_all(pool(), c.sql, ChatSession::from_row);
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_EQ(rows.error().message(), c.message);
  }

  // The last value is no time stamp, yet the row reads without error. The select below also leaves
  // out session_id, so the message reader must not ask for it.
  exec(pool(), "INSERT INTO messages VALUES ('m1', 's1', 'user', 'x', NULL, NULL, 't')");
  auto messages =
      ok(fetch_all(pool(),
                   "SELECT created_at, NULL AS content, sources_json, retrieval_status, "
                   "role, message_id FROM messages",
                   ChatMessage::from_row));
  EXPECT_EQ(messages.at(0).content, "");
  EXPECT_EQ(messages.at(0).message_id, "m1");
}

TEST_F(ChatTest, DamagedTextIsReplacedCharacterByCharacterNotDropped) {
  // A lone surrogate in its three-byte form and a stray continuation byte.
  exec(pool(),
       "INSERT INTO sessions VALUES ('s1', CAST(X'41EDA08042' AS TEXT), 'all', "
       "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  // Casting a blob to TEXT keeps its bytes as they are, which lets the test store text that is not
  // valid UTF-8.
  exec(pool(),
       "INSERT INTO messages VALUES ('m1', 's1', 'user', CAST(X'6F6B80' AS TEXT), NULL, NULL, "
       "'2026-01-01T00:00:00.000Z')");
  auto sessions = ok(list_sessions(pool(), 200));
  ASSERT_EQ(sessions.size(), 1u);
  // Each of the three bytes ED A0 80 becomes its own replacement character between A and B. The
  // literal is split before the B because a hex escape takes in every hex digit that follows it.
  EXPECT_EQ(sessions[0].title,
            "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(ok(session_messages(pool(), "s1", 500)).at(0).content, "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillmere::storage::sqlite::test
