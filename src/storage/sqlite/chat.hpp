// Chat sessions and their messages. No operation opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/statement.hpp"

namespace quillmere::storage::sqlite {

struct ChatSession {
  std::string session_id;
  std::optional<std::string> title;
  std::string collection_id;
  std::string created_at;
  std::string updated_at;  // creation, then the time of the latest stored message
  std::int64_t message_count = 0;

  // Reads the six columns by name in field order and stops at the first that fails. NULL
  // never fails: texts become empty, `title` none, `message_count` 0. Bytes that are not
  // valid UTF-8 become U+FFFD, so one damaged title never hides the whole list.
  static Result<ChatSession> from_row(const Row& row);
};

struct ChatMessage {
  std::string message_id;
  std::string role;  // "user" or "assistant"
  std::string content;
  std::optional<std::string> retrieval_status;  // an answer's evidence status
  std::optional<std::string> sources_json;      // an answer's source cards
  std::string created_at;

  // The same column rules as ChatSession::from_row.
  static Result<ChatMessage> from_row(const Row& row);
};

// The `message_count` column of a session row as a signed 64-bit integer; NULL gives 0.
Result<std::int64_t> session_message_count(const Row& row);

// Stores a message with `created_at` now, then sets the session's `updated_at` to the
// same now. An unknown session fails (foreign key) and stores nothing; a failed update
// leaves the message stored.
Result<void> insert_message(const DbPool& pool, std::string_view message_id,
                            std::string_view session_id, std::string_view role,
                            std::string_view content,
                            std::optional<std::string_view> retrieval_status,
                            std::optional<std::string_view> sources_json);

// The session with its message count, or none.
Result<std::optional<ChatSession>> get_session(const DbPool& pool, std::string_view session_id);

// Stores a new session (a fresh UUID, `created_at` = `updated_at` = now) and returns its
// identifier.
Result<std::string> create_session(const DbPool& pool, std::optional<std::string_view> title,
                                   std::string_view collection_id);

// At most `limit` sessions, most recently active first.
Result<std::vector<ChatSession>> list_sessions(const DbPool& pool, std::int64_t limit);

// The newest `limit` messages of the session, oldest first.
Result<std::vector<ChatMessage>> session_messages(const DbPool& pool, std::string_view session_id,
                                                  std::int64_t limit);

// Deletes the session's messages, then the session; true when a session row was deleted.
Result<bool> delete_session(const DbPool& pool, std::string_view session_id);

}  // namespace quillmere::storage::sqlite
