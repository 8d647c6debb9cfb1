// The stored chat conversations as the page reads them: listing, creating, opening and
// deleting sessions, and the JSON forms of their rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/reply_json.hpp"
#include "engine/chat_sessions.hpp"
#include "error.hpp"

namespace quillmere::desktop::commands {

inline constexpr std::int64_t kSessionListLimit = 200;
inline constexpr std::int64_t kSessionMessageLimit = 500;

// {"session_id", "title", "collection_id", "created_at", "updated_at", "message_count"}.
Json session_json(const engine::ChatSession& session);
// {"message_id", "role", "content", "retrieval_status", "sources", "created_at"}; `sources`
// holds the elements of a stored JSON array (object members sorted by key) and is empty for
// anything else.
Json message_view(const engine::ChatMessage& message);

// The sessions most recently used first, at most 200.
Result<Json> list_sessions(const engine::DbPool& pool);
// "unknown knowledge view: {collection}" unless the collection names one of the five views;
// checked before anything else, so callers check it before they need an engine.
Result<void> check_session_collection(const std::optional<std::string>& collection);
// Stores a session with the title and collection exactly as given ("all" without one).
Result<Json> create_session(const engine::DbPool& pool, const std::optional<std::string>& title,
                            const std::optional<std::string>& collection);
// {"session", "messages"}: the newest 500 messages in conversation order.
Result<Json> get_session(const engine::DbPool& pool, const std::string& session_id);
// True when a session row was removed.
Result<bool> delete_session(const engine::DbPool& pool, const std::string& session_id);

}  // namespace quillmere::desktop::commands
