// From the agent's arguments to the engine's ask request: view, language, limit, overrides.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/engine_tools/ask_tool.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using domain::Collection;

TEST(AskRequest, ViewSelectsACollectionOrFallsBackToAll) {
  const struct {
    const char* view;
    Collection expected;
  } cases[] = {{"all", Collection::All},
               {"archive_lib", Collection::ArchiveLib},
               {"my_opinion_lib", Collection::MyOpinionLib},
               {"timeline_lib", Collection::TimelineLib},
               {"no_such_view", Collection::All},
               {"", Collection::All}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    AskKbArgs args;
    args.question = "alpha owner";
    args.view = c.view;
    EXPECT_EQ(ask_request_of(args).collection, c.expected);
  }
}

TEST(AskRequest, AutoOrMissingLanguageIsDetectedAnythingElsePassesAsSent) {
  const struct {
    std::optional<std::string> lang;
    const char* question;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "what is alpha 2", "en"},
      {"", "what is alpha", "en"},
      {"auto", "what is alpha", "en"},
      {"auto", "alpha 是什么", std::nullopt},
      {"auto", "2026 ?", std::nullopt},
      {"Auto", "what is alpha", "Auto"},
      {" en", "what is alpha", " en"},
      {"zh", "what is alpha", "zh"},
      {"en", "alpha 是什么", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang.value_or("<absent>") + " / " + c.question);
    EXPECT_EQ(engine::answer_language(c.lang, c.question), c.expected);
  }
}

TEST(AskRequest, CarriesTheArgumentsAndNoSession) {
  AskKbArgs args;
  args.question = "alpha owner";
  args.view = "archive_lib";
  args.limit = 0;  // handed on unclamped
  args.prefer_opinion = true;
  args.time_decay = false;
  args.lang = "Auto";
  const engine::AskRequest request = ask_request_of(args);
  EXPECT_EQ(request.question, "alpha owner");
  EXPECT_EQ(request.collection, Collection::ArchiveLib);
  EXPECT_EQ(request.final_k, std::optional<std::size_t>(0));
  EXPECT_EQ(request.prefer_opinion, std::optional<bool>(true));
  EXPECT_EQ(request.time_decay, std::optional<bool>(false));
  EXPECT_EQ(request.lang, std::optional<std::string>("Auto"));
  EXPECT_FALSE(request.session_id.has_value());

  args.limit.reset();
  args.lang.reset();
  EXPECT_FALSE(ask_request_of(args).final_k.has_value());
  EXPECT_EQ(ask_request_of(args).lang, std::optional<std::string>("en"));
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
