/*
 * Describes the prompts to clients and fills in their texts. The two halves are tied only by the
 * prompt and argument names spelled out in both, so renaming one in the list without the other
 * leaves a prompt that is offered but not found.
 */
#include "mcp/prompts.hpp"

#include "mcp/args.hpp"

namespace quillmere::mcp {
namespace {

// Takes exactly one argument per prompt and wraps it in an explicit array, because "arguments" is
// a list even when it holds a single object. A prompt with two arguments needs a wider helper.
Json descriptor(const char* name, const char* title, const char* description, const char* arg,
                const char* arg_description, bool required) {
  return Json{{"name", name},
              {"title", title},
              {"description", description},
              {"arguments",
               Json::array({Json{
                   {"name", arg}, {"description", arg_description}, {"required", required}}})}};
}

}  // namespace

Json prompt_list() {
  return Json::array(
      {descriptor("weekly-digest", "What did I write this week",
                  "Search the last week of notes with search_kb, group them by topic, and cite "
                  "sources with line numbers",
                  "since", "Start date, e.g. 2026-10-20; empty = last 7 days", false),
       descriptor(
           "find-my-view", "What I think about a topic",
           "Only my own opinions (view=my_opinion_lib), separating raw material from opinion",
           "topic", "Topic or keywords", true),
       descriptor("summarize-note", "Summarize a note",
                  "Read one note and extract key points with citable line numbers", "path",
                  "Path relative to the vault root", true)});
}

std::optional<std::string> prompt_text(std::string_view name, const Json& arguments) {
  if (name == "weekly-digest") {
    // The argument is declared optional, so its absence is filled with words that read well in the
    // sentence: without it the text says "since=the last 7 days".
    const std::string since = arg_str(arguments, "since").value_or("the last 7 days");
    return "Use search_kb to look at my recent notes (since=" + since +
           "; you may raise limit to 10), group what I wrote by topic, and separate conclusions "
           "from raw material. Cite each conclusion as [path line N-M]. If evidence is "
           "insufficient, say so; do not fill it in.";
  }
  if (name == "find-my-view") {
    auto topic = arg_str(arguments, "topic");
    // "topic" is declared required, and the search call quoted in the text would have no query
    // without it. prompts_get turns the empty result into an invalid-params error.
    if (!topic) return std::nullopt;
    return "Look only at what I wrote: search_kb({query: \"" + *topic +
           "\", view: \"my_opinion_lib\", prefer_opinion: true}). Separate "
           "knowledge_stage=opinion (my judgment) from digest/raw (material). If only material "
           "matches, say plainly that I have not stated a view yet; do not conclude for me.";
  }
  if (name == "summarize-note") {
    auto path = arg_str(arguments, "path");
    // The note's path is likewise required. The text asks for 4000 at a time and names
    // next_offset, so that a longer note is read to its end.
    if (!path) return std::nullopt;
    return "First read_doc(path=\"" + *path +
           "\", limit=4000) (continue with next_offset if needed), then extract 3-7 key points "
           "with line numbers; finally state this note's knowledge_stage and whether it should "
           "become digest.";
  }
  return std::nullopt;
}

}  // namespace quillmere::mcp
