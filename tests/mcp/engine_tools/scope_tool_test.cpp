// list_scope over a real engine: the overview text, the structured value against the tool's
// declared output schema, the tool list per run mode and the budget view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/json_text.hpp"
#include "mcp/usage_ledger.hpp"
#include "search_schema_check.hpp"
#include "support/tools_fixture.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp {
namespace {

using testing::Ingested;
using testing::ToolsFixture;

// Fits the declared output schema, and carries every key it describes.
void expect_matches_schema(const Json& value) {
  // An empty mismatch text means that the value fits. The loop then asks for each top-level
  // property by name, so a key that the schema lets a reply omit must still be there. Keys of
  // nested objects are not covered by the loop.
  const Json schema = testing::output_schema_of("list_scope");
  EXPECT_EQ(testing::schema_mismatch(value, schema), "");
  for (const auto& property : schema["properties"].items())
    EXPECT_TRUE(value.contains(property.key())) << property.key();
}

// Keeps the order of the reply, so comparing with a vector checks the order of the tools as well
// as their names.
std::vector<std::string> tools_of(const Json& structured) {
  return structured["tools"].get<std::vector<std::string>>();
}

TEST(ScopeTool, EmptyKnowledgeBaseWithoutLedgerOrModel) {
  ToolsFixture fixture;
  // Built by hand instead of taken from the fixture, with default settings and both optional
  // arguments empty. That is the case where the budget below is null as a whole, not an object
  // with zeros.
  EngineTools tools(fixture.config(), {}, std::nullopt, std::nullopt);
  auto outcome = tools.list_scope();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Index version, model name and dimension are read from the same engine and put into the
  // expected text, so a change of these values does not break the test.
  auto status = (*tools.engine())->status();
  ASSERT_TRUE(status.has_value());

  const std::string root = fixture.vault().string();
  const std::string expected =
      "knowledge base: " + root + "\n" + "write dir: " + root +
      "/_inbox_mcp\n"
      "inbox: " +
      root +
      "/.inbox (where the user drops files; converted automatically; agents must not write "
      "here)\n"
      "archive: " +
      root +
      "/.inbox-archive (originals after conversion; read-only)\n"
      "indexed: md/markdown/txt; convertible: pdf/docx/pptx/xlsx/csv/html/epub (via .inbox)\n"
      "size: 0 documents / 0 chunks (indexed 0, pending 0, failed 0)\n"
      "index version: " +
      status->index_version + "; embedding: " + status->embedding_model + " (" +
      std::to_string(status->embedding_dim) +
      " dims)\n"
      "LLM: not configured (ask degrades to retrieval-only)\n"
      "\nviews: all / my_opinion_lib (my opinions; notes need knowledge_stage: opinion) / "
      "material_lib (external material) / timeline_lib (by time)\n"
      "run mode: database is writable | write notes: off | maintenance: off\n"
      "available tools: search_kb, ask_kb, read_doc, list_scope, index_status, ingest_now";
  // The full text is compared, so wording, line order and the missing final line feed all count.
  EXPECT_EQ(outcome->text, expected);

  ASSERT_TRUE(outcome->structured.has_value());
  const Json& s = *outcome->structured;
  expect_matches_schema(s);
  EXPECT_TRUE(s["budget"].is_null());
  EXPECT_TRUE(s["llm_model"].is_null());
  EXPECT_EQ(s["documents"], 0);
  EXPECT_EQ(s["vault"], root);
  EXPECT_EQ(s["paths"], Json({{"inbox", root + "/.inbox"},
                              {"inbox_archive", root + "/.inbox-archive"},
                              {"vault", root},
                              {"write_dir", root + "/_inbox_mcp"}}));
  // Comparing the compact text pins the order of the formats in each list, and no further key can
  // slip in.
  EXPECT_EQ(
      text::to_compact_json(s["formats"]),
      R"({"convertible":["pdf","docx","pptx","xlsx","csv","html","epub"],"indexed":["md","markdown","txt"]})");
  EXPECT_EQ(s["inbox"].size(), 4u);
  EXPECT_EQ(s["mode"]["summary"], "database is writable | write notes: off | maintenance: off");
}

TEST(ScopeTool, ReadOnlyServerOffersOnlyTheReadTools) {
  McpSettings settings;
  settings.read_only = true;
  // Writing and maintenance are switched on deliberately: read_only has to win over both, which is
  // why the mode below reports them as false.
  settings.allow_write = true;
  settings.allow_maintenance = true;
  ToolsFixture fixture(settings, Ingested::Yes);
  auto outcome = fixture.tools().list_scope();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const Json& s = *outcome->structured;
  expect_matches_schema(s);
  // One tool fewer than the default list of the first test: ingest_now is gone, because it changes
  // the database.
  EXPECT_EQ(tools_of(s), (std::vector<std::string>{"search_kb", "ask_kb", "read_doc", "list_scope",
                                                   "index_status"}));
  EXPECT_EQ(s["mode"]["read_only"], true);
  EXPECT_EQ(s["mode"]["write"], false);
  EXPECT_EQ(s["mode"]["maintenance"], false);
  EXPECT_EQ(s["documents"], 3);
  EXPECT_GT(s["chunks"].get<int64_t>(), 0);
  // The search stops before the chunk count, which depends on how the notes are split; above, that
  // count is merely required to be positive.
  EXPECT_NE(outcome->text.find("\nsize: 3 documents / "), std::string::npos) << outcome->text;
  EXPECT_TRUE(
      outcome->text.ends_with("available tools: search_kb, ask_kb, read_doc, list_scope, "
                              "index_status"));
}

TEST(ScopeTool, AllSwitchesOnOfferThirteenToolsAndShowTheModelAndBudget) {
  ToolsFixture fixture;
  // Model, ledger entry and settings are all in place before rebuild_tools, so the tools that
  // answer list_scope are built from the finished state.
  fixture.config().llm_base_url = "http://127.0.0.1:9";
  fixture.config().llm_model = "main-model";
  record_usage(fixture.usage_ledger(), 40, "ask_kb");
  McpSettings settings;
  settings.allow_write = true;
  settings.allow_maintenance = true;
  settings.write_dir = "agent/notes";
  settings.daily_token_budget = 100;
  // Zero means no limit, not an exhausted budget: weekly_left comes out as null while usage is
  // still counted.
  settings.weekly_token_budget = 0;
  fixture.rebuild_tools(settings);
  auto outcome = fixture.tools().list_scope();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const Json& s = *outcome->structured;
  expect_matches_schema(s);
  // The six tools of the default settings come first in their usual order, then the seven that the
  // two switches add.
  EXPECT_EQ(tools_of(s), (std::vector<std::string>{"search_kb", "ask_kb", "read_doc", "list_scope",
                                                   "index_status", "ingest_now", "reindex",
                                                   "archive_doc", "restore_doc", "forget_doc",
                                                   "remember", "append_note", "append_to_doc"}));
  EXPECT_EQ(s["mode"]["write"], true);
  EXPECT_EQ(s["mode"]["maintenance"], true);
  EXPECT_EQ(s["llm_model"], "main-model");
  // The setting is a relative path, and the reply gives it joined to the vault folder.
  EXPECT_EQ(s["paths"]["write_dir"], (fixture.vault() / "agent/notes").string());
  // The 40 recorded tokens count for today and for the week. The daily limit leaves 100 - 40 = 60;
  // the weekly limit of 0 has no remainder to show.
  EXPECT_EQ(
      text::to_compact_json(s["budget"]),
      R"({"daily_left":60,"daily_limit":100,"used_today":40,"used_week":40,"weekly_left":null,"weekly_limit":0})");
  const std::string& text = outcome->text;
  EXPECT_NE(text.find("\nLLM: main-model\n\nviews: "), std::string::npos) << text;
  // The budget is part of the structured value alone; the text must not mention it even when a
  // limit is set.
  EXPECT_EQ(text.find("budget"), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_TRUE(text.ends_with(", remember, append_note, append_to_doc")) << text;
}

TEST(ScopeTool, UnlimitedBudgetsShowNullLeftovers) {
  McpSettings settings;
  // Both limits are off, yet the budget is still an object: the leftovers are null, while
  // used_today is a real 0.
  settings.daily_token_budget = 0;
  settings.weekly_token_budget = 0;
  ToolsFixture fixture(settings);
  auto outcome = fixture.tools().list_scope();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const Json& budget = (*outcome->structured)["budget"];
  EXPECT_TRUE(budget["daily_left"].is_null());
  EXPECT_TRUE(budget["weekly_left"].is_null());
  EXPECT_EQ(budget["used_today"], 0);
}

TEST(ScopeTool, EngineFailureIsShownWithItsKind) {
  ToolsFixture fixture;
  // The engine is opened first, so that release_writer acts on an open engine and list_scope then
  // meets it in the state it has during a rebuild.
  ASSERT_TRUE(fixture.tools().engine().has_value());
  fixture.tools().release_writer();
  auto outcome = fixture.tools().list_scope();
  ASSERT_FALSE(outcome.has_value());
  // The error carries its kind as a prefix but no tool name, unlike reindex, which puts "reindex
  // failed: " in front.
  EXPECT_EQ(outcome.error().to_string(),
            "Invalid data: the engine is rebuilding its index; please try again in a moment");
}

}  // namespace
}  // namespace quillmere::mcp
