// The window's `ask` command and the agent server's `ask_kb` and `search_kb` tools check a
// question by one rule: the same length limit with the same refusal, and the same range of
// sources and the same views, which the window refuses and the agent server adjusts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_fixture.hpp"
#include "mcp/fake_backend.hpp"
#include "mcp/tool_call.hpp"
#include "state.hpp"

namespace quillmere::testing {
namespace {

using domain::Collection;
using nlohmann::json;

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

class QuestionRulesTest : public CommandTest {
 protected:
  // The text an agent's call fails with, or none when it reached the backend.
  std::optional<std::string> agent_refusal(const char* tool, const json& arguments) {
    const size_t calls = backend.calls.size();
    const mcp::Json result = mcp::call_tool(backend, {{"name", tool}, {"arguments", arguments}});
    if (backend.calls.size() > calls) return std::nullopt;
    return result["content"][0]["text"].get<std::string>();
  }

  mcp::testing::FakeBackend backend;
};

TEST_F(QuestionRulesTest, BothFrontEndsApplyOneRuleToLimitViewAndLength) {
  start(config_store::UserSettings::defaults());  // no engine: a request that passes says so
  const std::string passes(desktop::kEngineNotReady);
  const std::string out_of_range = "the number of sources must be between 1 and 20";
  const std::string unknown_view =
      "unknown knowledge view: nope (expected all / my_opinion_lib / material_lib / "
      "timeline_lib / archive_lib)";
  struct Case {
    const char* name;
    std::string question;
    json limit;  // null: absent
    json view;   // null: absent
    // What the window's ask replies; kEngineNotReady when the request passed its checks.
    std::string window_reply;
    // Both front ends refuse alike; else the agent's tools get the adjusted values.
    std::optional<std::string> shared_refusal;
    std::optional<size_t> agent_limit;
    Collection agent_view = Collection::All;
  };
  const std::string longest = repeated("问", 4000);  // counted in characters, not bytes
  const std::string too_long = longest + "q";
  const std::string too_long_refusal =
      "the question is 4001 characters long; shorten it to at most 4000 characters";
  const Case cases[] = {
      {"no limit", "q", nullptr, nullptr, passes, std::nullopt, std::nullopt},
      {"limit 0", "q", 0, nullptr, out_of_range, std::nullopt, 1},
      {"limit 1", "q", 1, nullptr, passes, std::nullopt, 1},
      {"limit 20", "q", 20, nullptr, passes, std::nullopt, 20},
      {"limit 21", "q", 21, nullptr, out_of_range, std::nullopt, 20},
      {"limit 5000", "q", 5000, nullptr, out_of_range, std::nullopt, 20},
      {"unknown view", "q", 3, "nope", unknown_view, std::nullopt, 3},
      {"view in another case", "q", 3, " Material_Lib ", passes, std::nullopt, 3,
       Collection::MaterialLib},
      {"longest question", longest, nullptr, nullptr, passes, std::nullopt, std::nullopt},
      {"question too long", too_long, 50, "nope", too_long_refusal, too_long_refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        refused("ask", {{"question", c.question}, {"finalK", c.limit}, {"collection", c.view}}),
        c.window_reply);

    const auto asked =
        agent_refusal("ask_kb", {{"question", c.question}, {"limit", c.limit}, {"view", c.view}});
    if (c.shared_refusal) {
      EXPECT_EQ(asked, c.shared_refusal);
    } else {
      EXPECT_EQ(asked, std::nullopt);
      EXPECT_EQ(backend.ask.options.limit, c.agent_limit);
      EXPECT_EQ(backend.ask.options.view, c.agent_view);
    }

    const auto searched =
        agent_refusal("search_kb", {{"query", c.question}, {"limit", c.limit}, {"view", c.view}});
    if (c.shared_refusal) {
      std::string query_refusal = *c.shared_refusal;
      query_refusal.replace(0, std::string_view("the question").size(), "the query");
      EXPECT_EQ(searched, query_refusal);
    } else {
      EXPECT_EQ(searched, std::nullopt);
      // A search without a limit asks for six hits, as its schema says.
      EXPECT_EQ(backend.search.request.retrieval.limit, c.agent_limit.value_or(6));
      EXPECT_EQ(backend.search.request.retrieval.view, c.agent_view);
    }
  }
}

}  // namespace
}  // namespace quillmere::testing
