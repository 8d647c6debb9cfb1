// The checks every front end runs on a question or a search before the engine: what they
// refuse, what they complete, and that a refused request is left as it was.
#include <gtest/gtest.h>

#include "engine/ask.hpp"
#include "engine/search.hpp"

namespace quillmere::engine {
namespace {

using domain::Collection;

TEST(RequestCheck, BlankTextsAreRefusedByNameUnderEitherLenience) {
  for (Lenience lenience : {Lenience::Refuse, Lenience::Adjust}) {
    AskRequest ask{.question = " \t\n"};
    auto refused = check_ask(ask, lenience);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(refused.error().message(), "the question must not be empty");

    SearchRequest search{.query = "\u3000"};
    EXPECT_EQ(check_search(search, lenience).error().message(), "the query must not be empty");
  }
}

TEST(RequestCheck, APassingRequestIsTrimmedResolvedAndGetsItsAnswerLanguage) {
  AskRequest ask{.question = "  what is alpha  ", .view = "TIMELINE_LIB", .options = {.limit = 20}};
  ASSERT_TRUE(check_ask(ask, Lenience::Refuse));
  EXPECT_EQ(ask.question, "what is alpha");
  EXPECT_EQ(ask.options.view, Collection::TimelineLib);
  EXPECT_EQ(ask.options.limit, 20u);
  // The window's page names its language; without one the question decides, as for agents.
  EXPECT_EQ(ask.options.lang, "en");
  AskRequest named{.question = "what is alpha", .options = {.lang = "zh"}};
  ASSERT_TRUE(check_ask(named, Lenience::Refuse));
  EXPECT_EQ(named.options.lang, "zh");

  SearchRequest search{.query = " alpha ", .view = "archive_lib"};
  ASSERT_TRUE(check_search(search, Lenience::Refuse));
  EXPECT_EQ(search.query, "alpha");
  EXPECT_EQ(search.retrieval.view, Collection::ArchiveLib);
  EXPECT_FALSE(search.retrieval.limit);
}

TEST(RequestCheck, ARefusedRequestIsLeftAsItWas) {
  AskRequest ask{.question = "  q  ", .view = "archive_lib", .options = {.limit = 21}};
  ASSERT_FALSE(check_ask(ask, Lenience::Refuse));
  EXPECT_EQ(ask.question, "  q  ");
  EXPECT_EQ(ask.options.view, Collection::All);
  EXPECT_EQ(ask.options.limit, 21u);
  EXPECT_FALSE(ask.options.lang);
}

}  // namespace
}  // namespace quillmere::engine
