/*
 * Feeds server-sent event text to StreamState in pieces and checks its two outputs: the visible
 * fragments that push_chunk returns along the way, and the completion that finish() builds at the
 * end. The two can differ, because text held back as a possible think tag is missing from the
 * fragments but returns in the final text if no tag came of it. finish() is called on a moved
 * state, so it has to be the last use of that object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/llm/stream.hpp"
#include "support/fake_llm_server.hpp"

namespace quillmere::providers::llm {
namespace {

using domain::LlmApiStyle;
using quillmere::testing::anthropic_delta_event;
using quillmere::testing::openai_delta_event;
using quillmere::testing::sse_data;

// Joins the fragments of all chunks into one list, in order. One chunk may give none, one or
// several, so the result does not show which chunk a fragment came from.
std::vector<std::string> push_all(StreamState& state, const std::vector<std::string>& chunks) {
  std::vector<std::string> fragments;
  for (const auto& chunk : chunks)
    for (auto& fragment : state.push_chunk(chunk)) fragments.push_back(std::move(fragment));
  return fragments;
}

TEST(StreamState, ReadsDataLinesWhateverTheChunking) {
  // Mixes everything the reader has to step over: a data line without a space after the colon,
  // CRLF endings, a comment, other field names, invalid JSON, empty data and an event without
  // text. None of it may end the stream or produce a fragment.
  const std::string body = "data:{\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n" +
                           std::string(": a comment\nevent: chunk\nid: 7\nretry: 10\n") +
                           "data: not json\n" + "data:\n" + "data: {\"model\":\"m\"}\n" +
                           openai_delta_event("lo \xE4\xB8\x96\xE7\x95\x8C") + sse_data("[DONE]");
  // Whole, and one byte at a time (which also splits the UTF-8 characters).
  StreamState whole("fallback", LlmApiStyle::OpenAiCompatible);
  EXPECT_EQ(push_all(whole, {body}), (std::vector<std::string>{"Hel", "lo 世界"}));
  std::vector<std::string> bytes;
  // Builds a one-character string per byte. The fragments still come out whole, because an event
  // is read only once its line is complete.
  for (char c : body) bytes.emplace_back(1, c);
  StreamState split("fallback", LlmApiStyle::OpenAiCompatible);
  EXPECT_EQ(push_all(split, bytes), (std::vector<std::string>{"Hel", "lo 世界"}));

  auto completion = std::move(split).finish();
  EXPECT_EQ(completion.text, "Hello 世界");
  EXPECT_EQ(completion.model, "m");  // the first model an event names
  EXPECT_FALSE(completion.usage);
}

TEST(StreamState, DoneStopsReadingAndTheUnterminatedLastLineIsIgnored) {
  // The end marker sits in the middle of a chunk, so both the rest of that chunk and the chunk
  // after it must be ignored.
  StreamState done("fallback", LlmApiStyle::OpenAiCompatible);
  EXPECT_EQ(push_all(done, {openai_delta_event("a") + sse_data("[DONE]") + openai_delta_event("b"),
                            openai_delta_event("c")}),
            std::vector<std::string>{"a"});
  EXPECT_TRUE(done.done());
  EXPECT_EQ(std::move(done).finish().text, "a");

  StreamState unterminated("fallback", LlmApiStyle::OpenAiCompatible);
  std::string last = openai_delta_event("lost");
  // Cuts the event at its first line break, leaving a data line that never ends. finish() does not
  // read such a remainder, so "lost" appears in neither output.
  last.erase(last.find('\n'));
  EXPECT_EQ(push_all(unterminated, {openai_delta_event("kept"), last}),
            std::vector<std::string>{"kept"});
  auto completion = std::move(unterminated).finish();
  EXPECT_EQ(completion.text, "kept");
  // The events from the helper name this model, and it replaces the fallback given to the
  // constructor.
  EXPECT_EQ(completion.model, "fake-model");
}

TEST(StreamState, FinalTextComesFromEverythingReceived) {
  StreamState state("fallback", LlmApiStyle::OpenAiCompatible);
  // The first chunk sends "Hello " and holds "<th". The second completes the opening tag and sends
  // nothing. The third closes the block, sends " world " and holds the final "<".
  const auto fragments =
      push_all(state, {openai_delta_event("Hello <th"), openai_delta_event("ink>hidden</thi"),
                       openai_delta_event("nk> world <")});
  EXPECT_EQ(fragments, (std::vector<std::string>{"Hello ", " world "}));
  // The final text is made from all the text received, so the held "<" is back. The two spaces are
  // the one before the block and the one after it.
  EXPECT_EQ(std::move(state).finish().text, "Hello  world <");

  StreamState open_block("fallback", LlmApiStyle::OpenAiCompatible);
  EXPECT_TRUE(push_all(open_block, {openai_delta_event("<think>no end")}).empty());
  EXPECT_EQ(std::move(open_block).finish().text, "");
}

TEST(StreamState, AccumulatesUsage) {
  struct Case {
    const char* name;
    LlmApiStyle style;
    std::vector<std::string> events;
    std::optional<TokenUsage> expected;
  };
  // Each count keeps the largest value seen, so 12 then 3 stays 12, and usage stays absent until
  // some count is above zero. In the spelling row, prompt_tokens is present with -1, so the 99 in
  // input_tokens is not consulted, and neither -1 nor 2.5 raises the earlier 5 and 6. The
  // oversized count is 2^32 + 5, which would wrap to 5.
  const std::vector<Case> cases = {
      {"none", LlmApiStyle::OpenAiCompatible, {R"({"choices":[]})"}, std::nullopt},
      {"only zero counts",
       LlmApiStyle::OpenAiCompatible,
       {R"({"usage":null})", R"({"usage":{"prompt_tokens":0,"completion_tokens":0}})"},
       std::nullopt},
      {"null until the last",
       LlmApiStyle::OpenAiCompatible,
       {R"({"usage":null})", R"({"usage":null})",
        R"({"usage":{"prompt_tokens":12,"completion_tokens":34}})"},
       TokenUsage{12, 34}},
      {"larger of old and new",
       LlmApiStyle::OpenAiCompatible,
       {R"({"usage":{"prompt_tokens":12,"completion_tokens":1}})",
        R"({"usage":{"prompt_tokens":3,"completion_tokens":40}})"},
       TokenUsage{12, 40}},
      {"either spelling, first one wins when present",
       LlmApiStyle::OpenAiCompatible,
       {R"({"usage":{"input_tokens":5,"output_tokens":6}})",
        R"({"usage":{"prompt_tokens":-1,"input_tokens":99,"completion_tokens":2.5}})"},
       TokenUsage{5, 6}},
      {"anthropic: nested start counts are not read",
       LlmApiStyle::Anthropic,
       {R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":50}}})",
        R"({"type":"message_delta","usage":{"output_tokens":7}})"},
       TokenUsage{0, 7}},
      {"a count past 32 bits is held at the largest, never wrapped",
       LlmApiStyle::OpenAiCompatible,
       {R"({"usage":{"prompt_tokens":4294967301,"completion_tokens":5}})"},
       TokenUsage{UINT32_MAX, 5}},
  };
  for (const auto& c : cases) {
    StreamState state("fallback", c.style);
    for (const auto& event : c.events) state.push_chunk(sse_data(event));
    auto completion = std::move(state).finish();
    EXPECT_EQ(completion.usage, c.expected) << c.name;
  }
}

// In Anthropic style an event in the OpenAI shape, with "choices", adds no text even though it is
// valid JSON.
TEST(StreamState, AnthropicDeltasAndModel) {
  StreamState state("configured", LlmApiStyle::Anthropic);
  const auto fragments = push_all(
      state, {"event: message_start\n" +
                  sse_data(R"({"type":"message_start","message":{"model":"claude-x"}})"),
              anthropic_delta_event("Hi"), sse_data(R"({"choices":[{"delta":{"content":"x"}}]})"),
              anthropic_delta_event(" there")});
  EXPECT_EQ(fragments, (std::vector<std::string>{"Hi", " there"}));
  auto completion = std::move(state).finish();
  EXPECT_EQ(completion.text, "Hi there");
  EXPECT_EQ(completion.model, "configured");  // the model inside message_start is not read
}

}  // namespace
}  // namespace quillmere::providers::llm
