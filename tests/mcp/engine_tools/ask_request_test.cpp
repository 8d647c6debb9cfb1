// An agent's question as the engine checks it: view, language, limit, overrides.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/ask.hpp"
#include "mcp/backend.hpp"

namespace quillmere::mcp::engine_tools {
namespace {

using domain::Collection;

// Tests the two steps that settle a question's options before it is asked: check_ask, which
// corrects the arguments in place, and answer_language, which picks the language from the request
// and the question's text. Both run on plain values, so no engine or knowledge base is set up.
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
    ASSERT_TRUE(engine::check_ask(args, engine::Lenience::Adjust));
    EXPECT_EQ(args.options.view, c.expected);
  }
}

TEST(AskRequest, AutoOrMissingLanguageIsDetectedAnythingElsePassesAsSent) {
  // Only an absent, empty or exactly "auto" value starts detection; "Auto" and " en" pass as sent,
  // with no trimming or case folding. Detection yields "en" or nothing: a question with Chinese in
  // it, or one without letters such as "2026 ?", leaves the language open.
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
    // The placeholder keeps an absent language apart from an empty one in the trace.
    SCOPED_TRACE(c.lang.value_or("<absent>") + " / " + c.question);
    EXPECT_EQ(engine::answer_language(c.lang, c.question), c.expected);
  }
}

TEST(AskRequest, TheCheckKeepsTheArgumentsAndNamesNoSession) {
  AskKbArgs args;
  // The surrounding blanks are there to be trimmed by the check.
  args.question = "  alpha owner ";
  args.view = "archive_lib";
  args.options.limit = 0;  // the fewest sources an answer can rest on is one
  args.options.prefer_opinion = true;
  args.options.time_decay = false;
  args.options.lang = "Auto";
  ASSERT_TRUE(engine::check_ask(args, engine::Lenience::Adjust));
  EXPECT_EQ(args.question, "alpha owner");
  EXPECT_EQ(args.options.view, Collection::ArchiveLib);
  EXPECT_EQ(args.options.limit, std::optional<std::size_t>(1));
  EXPECT_EQ(args.options.prefer_opinion, std::optional<bool>(true));
  EXPECT_EQ(args.options.time_decay, std::optional<bool>(false));
  EXPECT_EQ(args.options.lang, std::optional<std::string>("Auto"));
  EXPECT_FALSE(args.session_id.has_value());

  // Checks the same arguments a second time. A missing limit stays missing instead of becoming 1,
  // while a missing language is filled in from the question.
  args.options.limit.reset();
  args.options.lang.reset();
  ASSERT_TRUE(engine::check_ask(args, engine::Lenience::Adjust));
  EXPECT_FALSE(args.options.limit.has_value());
  EXPECT_EQ(args.options.lang, std::optional<std::string>("en"));
}

}  // namespace
}  // namespace quillmere::mcp::engine_tools
