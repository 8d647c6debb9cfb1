/*
 * Maps rows to chat sessions and messages and runs the SQL that stores, lists and deletes them.
 * Operations with two statements run both on one connection without a transaction, so the order of
 * the statements decides what a failure between them leaves behind. Storing a message also touches
 * its session's `updated_at`, which is the key list_sessions sorts by.
 */
#include "storage/sqlite/chat.hpp"

#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/field_reader.hpp"
#include "storage/sqlite/query.hpp"
#include "storage/sqlite/uuid.hpp"

namespace quillmere::storage::sqlite {

Result<std::int64_t> session_message_count(const Row& row) {
  // Two layers: the Result fails when the column cannot be read as an integer, while the optional
  // inside it is empty for NULL.
  auto count = row.optional_int64("message_count");
  if (!count) return fail(count.error());
  return count->value_or(0);
}

Result<ChatSession> ChatSession::from_row(const Row& row) {
  FieldReader f(row);
  // Braced initializers are evaluated in order, so the columns are read in field order. A column
  // that fails still fills its field with a fallback here, and `finish` is what turns the failure
  // into the returned error.
  ChatSession s{
      .session_id = f.optional_text_lossy("session_id").value_or(""),
      .title = f.optional_text_lossy("title"),
      .collection_id = f.optional_text_lossy("collection_id").value_or(""),
      .created_at = f.optional_text_lossy("created_at").value_or(""),
      .updated_at = f.optional_text_lossy("updated_at").value_or(""),
      .message_count = f.optional_int64("message_count").value_or(0),
  };
  return f.finish(std::move(s));
}

Result<ChatMessage> ChatMessage::from_row(const Row& row) {
  FieldReader f(row);
  // Only `retrieval_status` and `sources_json` keep NULL apart from empty text; the other columns
  // turn NULL into an empty string.
  ChatMessage m{
      .message_id = f.optional_text_lossy("message_id").value_or(""),
      .role = f.optional_text_lossy("role").value_or(""),
      .content = f.optional_text_lossy("content").value_or(""),
      .retrieval_status = f.optional_text_lossy("retrieval_status"),
      .sources_json = f.optional_text_lossy("sources_json"),
      .created_at = f.optional_text_lossy("created_at").value_or(""),
  };
  return f.finish(std::move(m));
}

Result<void> insert_message(const DbPool& pool, std::string_view message_id,
                            std::string_view session_id, std::string_view role,
                            std::string_view content,
                            std::optional<std::string_view> retrieval_status,
                            std::optional<std::string_view> sources_json) {
  // Taken once for both statements, so the message's `created_at` and the session's `updated_at`
  // are the same text.
  auto now = now_rfc3339();
  return with_connection(pool, [&](Connection& c) -> Result<void> {
    auto inserted =
        execute(c,
                "INSERT INTO messages (message_id, session_id, role, content, "
                "retrieval_status, sources_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                message_id, session_id, role, content, retrieval_status, sources_json, now);
    // Returning here keeps a rejected message from moving its session up in the list.
    if (!inserted) return fail(inserted.error());
    auto touched =
        execute(c, "UPDATE sessions SET updated_at = ? WHERE session_id = ?", now, session_id);
    if (!touched) return fail(touched.error());
    return {};
  });
}

Result<std::optional<ChatSession>> get_session(const DbPool& pool, std::string_view session_id) {
  // The count is a subquery, so a session without messages still gives a row, with 0; an inner
  // join to the messages would lose it.
  return fetch_optional(pool,
                        "SELECT s.*, (SELECT COUNT(*) FROM messages m WHERE m.session_id = "
                        "s.session_id) AS message_count\n"
                        "FROM sessions s WHERE s.session_id = ?",
                        ChatSession::from_row, session_id);
}

Result<std::string> create_session(const DbPool& pool, std::optional<std::string_view> title,
                                   std::string_view collection_id) {
  auto session_id = new_uuid_v4();
  // One value fills both time columns, so a new session takes its place in the list by its
  // creation time until a message is stored.
  auto now = now_rfc3339();
  auto inserted = execute(pool,
                          "INSERT INTO sessions (session_id, title, collection_id, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?, ?)",
                          session_id, title, collection_id, now, now);
  if (!inserted) return fail(inserted.error());
  return session_id;
}

Result<std::vector<ChatSession>> list_sessions(const DbPool& pool, std::int64_t limit) {
  // Sessions with the same `updated_at` come in no fixed order. SQLite treats a negative limit as
  // no limit, here and in session_messages.
  return fetch_all(pool,
                   "SELECT s.*, (SELECT COUNT(*) FROM messages m WHERE m.session_id = "
                   "s.session_id) AS message_count\n"
                   "FROM sessions s\n"
                   "ORDER BY s.updated_at DESC\n"
                   "LIMIT ?",
                   ChatSession::from_row, limit);
}

Result<std::vector<ChatMessage>> session_messages(const DbPool& pool, std::string_view session_id,
                                                  std::int64_t limit) {
  // The newest `limit` messages, handed back oldest first: a long conversation shows its
  // latest exchange. Insertion order breaks ties, so a question stays before an answer of
  // the same millisecond.
  return fetch_all(pool,
                   "SELECT message_id, role, content, retrieval_status, sources_json, created_at "
                   "FROM (SELECT rowid AS seq, * FROM messages WHERE session_id = ? "
                   "ORDER BY created_at DESC, rowid DESC LIMIT ?) "
                   "ORDER BY created_at, seq",
                   ChatMessage::from_row, session_id, limit);
}

Result<bool> delete_session(const DbPool& pool, std::string_view session_id) {
  return with_connection(pool, [&](Connection& c) -> Result<bool> {
    // Messages refer to their session by foreign key, so they go first. If the second delete
    // fails, the session remains without its messages.
    auto messages = execute(c, "DELETE FROM messages WHERE session_id = ?", session_id);
    if (!messages) return fail(messages.error());
    auto sessions = execute(c, "DELETE FROM sessions WHERE session_id = ?", session_id);
    if (!sessions) return fail(sessions.error());
    // Only the session row counts, so an unknown identifier gives false and not an error.
    return *sessions > 0;
  });
}

}  // namespace quillmere::storage::sqlite
