/*
 * Copies the arguments of an agent search into a retrieval request, field by field.
 */
#include "mcp/engine_tools/search_request.hpp"

namespace quillmere::mcp::engine_tools {

domain::Collection view_collection(std::string_view view) {
  return domain::parse_collection(view).value_or(domain::Collection::All);
}

retrieval::RetrievalRequest search_request(const SearchKbArgs& args) {
  retrieval::RetrievalRequest request;
  request.limit = static_cast<size_t>(args.limit);
  // Without a time range the request keeps its default.
  if (args.time_range)
    request.time_range = retrieval::TimeRange{args.time_range->first, args.time_range->second};
  request.tags = args.tags;
  request.scope = args.scope;
  request.require = args.require;
  // Fixed here, not taken from the arguments; a retry shows up later as the outcome's retried
  // query.
  request.allow_retry = true;
  request.prefer_opinion = args.prefer_opinion;
  request.time_decay = args.time_decay;
  request.mode = args.mode;
  request.view = view_collection(args.view);
  return request;
}

}  // namespace quillmere::mcp::engine_tools
