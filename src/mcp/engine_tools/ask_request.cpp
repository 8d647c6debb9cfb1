/*
 * Turns the tool's arguments into an engine request, choosing the answer language from the
 * question when the caller names none.
 */
#include "mcp/engine_tools/ask_request.hpp"

#include "mcp/engine_tools/search_request.hpp"
#include "prompt/answer_language.hpp"

namespace quillmere::mcp::engine_tools {

std::optional<std::string> answer_language(const std::optional<std::string>& lang,
                                           std::string_view question) {
  if (!lang || lang->empty() || *lang == "auto") return prompt::detect_answer_language(question);
  // "Auto" or " auto" ends up here too, since just the exact "auto" asks for detection.
  return lang;
}

engine::AskRequest ask_request_of(const AskKbArgs& args) {
  engine::AskRequest request;
  request.question = args.question;
  request.collection = view_collection(args.view);
  // Without a limit the request keeps its own default.
  if (args.limit) request.final_k = static_cast<std::size_t>(*args.limit);
  request.prefer_opinion = args.prefer_opinion;
  request.time_decay = args.time_decay;
  request.lang = answer_language(args.lang, args.question);
  return request;
}

}  // namespace quillmere::mcp::engine_tools
