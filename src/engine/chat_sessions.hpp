// The chat sessions kept in an open engine's database (reached through `Engine::pool`):
// listing, creating, reading and deleting them with their messages.
#pragma once

#include "storage/sqlite/chat.hpp"
#include "storage/sqlite/pool.hpp"

namespace quillmere::engine {

using storage::sqlite::DbPool;

using storage::sqlite::ChatMessage;
using storage::sqlite::ChatSession;

using storage::sqlite::create_session;
using storage::sqlite::delete_session;
using storage::sqlite::get_session;
using storage::sqlite::list_sessions;
using storage::sqlite::session_messages;

}  // namespace quillmere::engine
