/*
 * Serves the chat session commands: each function calls the engine's storage functions on the
 * given pool and shapes the records into JSON for the page. Storage errors are passed on as they
 * are, while bad input and missing sessions get messages written here. Input is checked before
 * anything is stored, and a new session is read back so that the reply shows what was saved.
 */
#include "commands/sessions.hpp"

#include "desktop_ask.hpp"
#include "domain/enums.hpp"
#include "text/json_read.hpp"

namespace quillmere::desktop::commands {

namespace {

// Carries the error over to a function with a different result type. The result must hold an error
// when this is called.
template <class T>
std::unexpected<Error> storage_failure(const Result<T>& result) {
  return fail(result.error());
}

// The stored source cards: the elements of one JSON array, members sorted by key.
Json stored_sources(const std::optional<std::string>& sources_json) {
  Json sources = Json::array();
  if (!sources_json) return sources;
  // Text that does not parse, or is not an array, gives an empty list, so one damaged record does
  // not stop the rest of the session from loading. The parsed value is dumped and parsed again to
  // move it from the key-sorted JSON type to the ordered one.
  auto parsed = text::parse_json_value(*sources_json);
  if (!parsed || !parsed->is_array()) return sources;
  // nlohmann::json keeps object members in key order; the reply keeps that order.
  return Json::parse(parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Json session_json(const engine::ChatSession& session) {
  Json out;
  out["session_id"] = session.session_id;
  // A session without a title keeps the key, with null as its value.
  out["title"] = session.title ? Json(*session.title) : Json(nullptr);
  out["collection_id"] = session.collection_id;
  out["created_at"] = session.created_at;
  out["updated_at"] = session.updated_at;
  out["message_count"] = session.message_count;
  return out;
}

Json message_view(const engine::ChatMessage& message) {
  Json out;
  out["message_id"] = message.message_id;
  out["role"] = message.role;
  out["content"] = message.content;
  out["retrieval_status"] =
      message.retrieval_status ? Json(*message.retrieval_status) : Json(nullptr);
  out["sources"] = stored_sources(message.sources_json);
  out["created_at"] = message.created_at;
  return out;
}

Result<Json> list_sessions(const engine::DbPool& pool) {
  auto sessions = engine::list_sessions(pool, kSessionListLimit);
  if (!sessions) return storage_failure(sessions);
  Json out = Json::array();
  for (const auto& session : *sessions) out.push_back(session_json(session));
  return out;
}

Result<void> check_session_collection(const std::optional<std::string>& collection) {
  // No collection at all is accepted; create_session then falls back to "all".
  if (collection && !domain::parse_collection(*collection))
    return fail_shown("unknown knowledge view: " + *collection);
  return {};
}

Result<Json> create_session(const engine::DbPool& pool, const std::optional<std::string>& title,
                            const std::optional<std::string>& collection) {
  if (auto checked = check_session_collection(collection); !checked) return fail(checked.error());
  if (title)
    if (auto checked = engine::check_text_length("session title", *title, kMaxSessionTitleChars);
        !checked)
      return fail_shown(checked.error().message());
  // The view points into title, which stays alive for the whole call. Without a title the engine
  // receives an empty optional rather than an empty string.
  std::optional<std::string_view> title_view;
  if (title) title_view = *title;
  auto id = engine::create_session(pool, title_view, collection.value_or("all"));
  if (!id) return storage_failure(id);
  auto stored = engine::get_session(pool, *id);
  if (!stored) return storage_failure(stored);
  // There are two layers to test: the outer result fails on a storage error, and the inner
  // optional is empty when no row was found.
  if (!*stored) return fail_shown("the session could not be read after creation");
  return session_json(**stored);
}

Result<Json> get_session(const engine::DbPool& pool, const std::string& session_id) {
  auto session = engine::get_session(pool, session_id);
  if (!session) return storage_failure(session);
  // Looking up the session first gives an unknown identifier its own message instead of a reply
  // with no messages.
  if (!*session) return fail_shown("session not found: " + session_id);
  auto messages = engine::session_messages(pool, session_id, kSessionMessageLimit);
  if (!messages) return storage_failure(messages);
  Json out;
  out["session"] = session_json(**session);
  // Set before the loop so that a session without messages replies with [] and not null.
  out["messages"] = Json::array();
  for (const auto& message : *messages) out["messages"].push_back(message_view(message));
  return out;
}

Result<bool> delete_session(const engine::DbPool& pool, const std::string& session_id) {
  auto deleted = engine::delete_session(pool, session_id);
  if (!deleted) return storage_failure(deleted);
  // The engine's flag is passed on unchanged, so false is an ordinary reply and not an error.
  return *deleted;
}

}  // namespace quillmere::desktop::commands
