#include "engine/engine.hpp"
#include "engine/not_built.hpp"

namespace quillmere::engine {

Result<AskResponse> Engine::ask(const AskRequest& request) const {
  return ask_streaming(request, nullptr, false);
}

Result<AskResponse> Engine::ask_streaming(const AskRequest&, providers::TextSink sink, bool) const {
  if (sink) sink->close_sender();
  return with_parts([&](const EngineParts&) -> Result<AskResponse> {
    return fail(not_built_yet("ask", "the chat service"));
  });
}

}  // namespace quillmere::engine
