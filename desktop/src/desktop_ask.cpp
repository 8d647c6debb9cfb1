/*
 * Answers one question from the window: the request is checked, the engine is taken, and the
 * engine streams its answer while a pool task forwards each fragment as an event. The two sides
 * share a channel for the fragments and a promise that tells when forwarding has ended. Only after
 * that is the finished answer turned into JSON, with a source record for each card.
 */
#include "desktop_ask.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "async/channel.hpp"
#include "calendar/calendar.hpp"
#include "domain/enums.hpp"
#include "engine/answer_json.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::desktop {

namespace {

namespace jt = services::json_text;

using jt::ObjectWriter;

// True when the note a source came from is no longer in the vault (deleted or moved away since
// it was indexed): its card then says so instead of offering to open it.
bool note_file_missing(const std::filesystem::path& vault, std::string_view source_path) {
  // A path that is empty, absolute or holds a ".." part is never looked up and counts as not
  // missing: joining an absolute path would replace the vault, and ".." could lead out of it. So
  // "a/../b.md" gives false even when no such file exists.
  std::filesystem::path relative(source_path);
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  std::error_code ec;
  // A lookup that fails, for instance on a folder that cannot be read, also counts as not missing;
  // only a clear "does not exist" gives true.
  return !std::filesystem::exists(vault / relative, ec) && !ec;
}

// The reply's source records, one per card in the answer's order, each with the number of
// the first citation that names it.
std::vector<services::SourceDto> source_records(const engine::AskResponse& a,
                                                const std::filesystem::path& vault) {
  std::vector<services::SourceDto> records;
  records.reserve(a.sources.size());
  for (const auto& card : a.sources) {
    // Stays empty for a card that no citation names, so uncited sources are still returned, just
    // without a number.
    std::optional<uint32_t> number;
    for (const auto& cited : a.cited)
      if (cited.source_id == card.source_id) {
        number = cited.number;
        break;
      }
    records.push_back(services::SourceDto::from_hit(card, number));
    records.back().file_missing = note_file_missing(vault, card.source_path);
  }
  return records;
}

std::string reply_json(const engine::AskResponse& a, const std::filesystem::path& vault,
                       uint64_t elapsed_ms) {
  std::string out;
  {
    ObjectWriter o(out);
    o.text("kind", services::chat_service::to_string(a.kind));
    o.text("status", retrieval::to_string(a.status));
    o.text("answer", a.answer);
    o.key("sources") += services::sources_json(source_records(a, vault));
    o.text("plan", a.plan.explain());
    const auto& c = a.counters;
    o.integer("vector_count", c.vector_count);
    o.integer("bm25_count", c.bm25_count);
    o.integer("fused_count", c.fused_count);
    o.integer("dropped_by_filter", c.dropped_by_filter);
    o.integer("dropped_by_relevance", c.dropped_by_relevance);
    o.integer("dropped_by_diversity", c.dropped_by_diversity);
    o.integer("final_count", c.final_count);
    o.text("degrade_reason", a.degrade_reason);
    o.text("error", a.error);
    o.texts("invalid_citations", a.invalid_citations);
    o.text("llm_provider", a.llm_provider);
    o.text("llm_model", a.llm_model);
    // Without usage figures both keys are still written, as null, so the reply has the same keys
    // either way.
    if (a.usage) {
      o.integer("prompt_tokens", a.usage->prompt_tokens);
      o.integer("completion_tokens", a.usage->completion_tokens);
    } else {
      o.key("prompt_tokens") += "null";
      o.key("completion_tokens") += "null";
    }
    o.text("context", a.context);
    o.integer("elapsed_ms", elapsed_ms);
    o.integer("retrieval_ms", a.retrieval_ms);
    o.integer("embed_ms", a.embed_ms);
    o.integer("llm_ms", a.llm_ms);
  }
  return out;
}

}  // namespace

Result<std::string> ask(AppHandle& app, AskArgs args) {
  engine::AskRequest& request = args.request;
  // The engine's own checks, shown as the window's plain sentences without an error kind.
  if (auto checked = engine::check_ask(request, engine::Lenience::Refuse); !checked)
    return fail_shown(checked.error().message());

  auto engine = app.state().engine();
  if (!engine) return fail(engine.error());
  // The clock starts after the check and after the engine is taken, so elapsed_ms covers the
  // answer and the forwarding of its fragments.
  auto started = std::chrono::steady_clock::now();

  // Shared pointers, because the forwarding task and this call both use the channel and the
  // promise from different threads.
  auto fragments = std::make_shared<async::Channel<std::string>>();
  auto forwarded = std::make_shared<std::promise<void>>();
  auto forwarder_done = forwarded->get_future();
  app.spawn([&app, fragments, forwarded, stream_id = args.stream_id] {
    // Ends when receive() yields nothing, which is why the channel has to be closed before anyone
    // waits for this task.
    while (auto fragment = fragments->receive()) {
      if (stream_id)
        app.emit("llm:delta", {{"stream_id", *stream_id}, {"text", std::move(*fragment)}});
      else
        app.emit("llm:delta", std::move(*fragment));
    }
    forwarded->set_value();
  });

  auto answer = (*engine)->ask_streaming(request, fragments);
  fragments->close_sender();  // the engine closes it too; closing twice is harmless
  if (!answer) return fail(answer.error());
  // Holds the reply back until the last fragment has been emitted; otherwise the page could get
  // the full answer while deltas were still arriving.
  forwarder_done.wait();

  return reply_json(*answer, (*engine)->config().vault_path,
                    calendar::saturated_count(calendar::milliseconds_since(started)));
}

}  // namespace quillmere::desktop
