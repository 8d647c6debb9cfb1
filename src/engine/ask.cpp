// Asking through the engine: one embedding, the chat service, and the stored exchange.
#include <chrono>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/parts.hpp"
#include "engine/query_embedding.hpp"
#include "retrieval/two_hop/second_hop.hpp"
#include "services/answer_sources.hpp"
#include "storage/sqlite/chat.hpp"
#include "storage/sqlite/uuid.hpp"

namespace quillmere::engine {
namespace {

// Closes the sending side when the question is done, so that the consumer sees the end.
class SinkCloser {
 public:
  explicit SinkCloser(providers::TextSink sink) : sink_(std::move(sink)) {}
  SinkCloser(const SinkCloser&) = delete;
  SinkCloser& operator=(const SinkCloser&) = delete;
  ~SinkCloser() { close(); }
  // The exchange empties the member first, so the sender is closed once: the destructor's later
  // call finds null and does nothing. A null sink, as ask passes, is skipped too.
  void close() {
    if (sink_) std::exchange(sink_, nullptr)->close_sender();
  }

 private:
  providers::TextSink sink_;
};

// The request must name a session, since session_id is dereferenced unchecked. The session is
// looked up before either insert, so an unknown id leaves no messages behind.
Result<void> store_exchange(const storage::sqlite::DbPool& pool, const AskRequest& request,
                            const AskResponse& response) {
  namespace db = storage::sqlite;
  const std::string& session_id = *request.session_id;
  auto session = db::get_session(pool, session_id);
  if (!session) return fail(session.error());
  if (!*session) return fail(Error::invalid("session not found: " + session_id));
  const std::string sources = services::sources_json(response.sources);
  // The question goes in first, with neither status nor sources; the answer's row carries both.
  if (auto user = db::insert_message(pool, db::new_uuid_v4(), session_id, "user", request.question,
                                     std::nullopt, std::nullopt);
      !user) {
    return user;
  }
  return db::insert_message(pool, db::new_uuid_v4(), session_id, "assistant", response.answer,
                            retrieval::to_string(response.status), sources);
}

}  // namespace

Result<AskResponse> Engine::ask(const AskRequest& request) const {
  return ask_streaming(request, nullptr);
}

Result<AskResponse> Engine::ask_streaming(const AskRequest& request,
                                          providers::TextSink sink) const {
  // Made outside with_parts, so the sink is closed even when the components are gone and the body
  // never runs.
  SinkCloser closer(sink);
  return with_parts([&](const EngineParts& parts) -> Result<AskResponse> {
    // Checked once the read lock is held: a question stopped while it waited for a reindex costs
    // no embedding.
    if (request.options.cancel.stop_requested())
      return fail(services::chat_service::cancelled_error());
    const auto started = std::chrono::steady_clock::now();
    auto embedding = embed_query(parts.embedder, request.question);
    if (!embedding) return fail(embedding.error());
    const auto embed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());

    const services::chat_service::ChatParts chat{
        parts.pool,
        *config_,
        retrieval::two_hop::retrieval_pass({*config_, parts.pool, parts.vector_store, *parts.bm25}),
        parts.llm,
        parts.fast_llm,
        parts.embedder};
    // The request is const, so the sink goes into a copy, replacing any that the caller had set.
    services::chat_service::AskOptions options = request.options;
    options.stream_sink = sink;
    auto response = services::chat_service::ask(chat, request.question, *embedding, options);
    options.stream_sink = nullptr;
    // The stream ends before the exchange is written, so its reader does not wait for the
    // database.
    closer.close();
    if (!response) return fail(response.error());
    response->embed_ms = embed_ms;

    // Reached only with an answer, so a failed question stores nothing. When a session is named,
    // the call succeeds only if both messages were stored.
    if (request.session_id) {
      if (auto stored = store_exchange(parts.pool, request, *response); !stored) {
        return fail(stored.error());
      }
    }
    return response;
  });
}

}  // namespace quillmere::engine
