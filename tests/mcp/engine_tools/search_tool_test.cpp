// search_kb end to end: a real engine over a small ingested vault with the generated model.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "mcp/engine_tools/engine_tools.hpp"
#include "search_schema_check.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "support/tools_fixture.hpp"

namespace quillmere::mcp {
namespace {

SearchKbArgs args_for(std::string query) {
  SearchKbArgs args;
  args.request.query = std::move(query);
  return args;
}

// The pointer goes into `structured`, so the reply has to outlive it; it is null when no hit has
// that path.
const Json* hit_at(const Json& structured, std::string_view path) {
  for (const Json& hit : structured.at("hits"))
    if (hit.at("path") == path) return &hit;
  return nullptr;
}

// The 1-based line of a note, without its line feed.
std::string note_line(const std::filesystem::path& file, int number) {
  std::istringstream lines(testing::read_file(file));
  std::string line;
  // Splits at line feeds only, so a line with a Windows ending keeps its carriage return. Callers
  // therefore search within the line instead of comparing it whole.
  for (int i = 0; i < number; ++i) std::getline(lines, line);
  return line;
}

// The hit's line span points at the lines of the note that hold its first and last text line.
void expect_lines_match_note(const Json& hit, const std::filesystem::path& file) {
  ASSERT_TRUE(hit.at("line_start").is_number_integer()) << hit.dump();
  std::string text = hit.at("text").get<std::string>();
  // The note's text may hold Windows line ends and end in line feeds. Without this clean-up the
  // last line would come out empty, and an empty string is found in every line.
  std::erase(text, '\r');
  while (text.ends_with('\n')) text.pop_back();
  const std::string first = text.substr(0, text.find('\n'));
  // For a one-line text rfind gives npos, and npos + 1 wraps to 0, so `last` is the whole text,
  // just like `first`.
  const std::string last = text.substr(text.rfind('\n') + 1);
  EXPECT_NE(note_line(file, hit.at("line_start").get<int>()).find(first), std::string::npos)
      << hit.dump();
  EXPECT_NE(note_line(file, hit.at("line_end").get<int>()).find(last), std::string::npos)
      << hit.dump();
}

// GoogleTest builds a new fixture object for each test, so notes added to `kb` or an engine
// released in one test do not carry over to the next.
class SearchTool : public ::testing::Test {
 protected:
  void SetUp() override {
    kb.note("notes/beans.md",
            "# Beans\r\n\r\nRunner beans climb tall poles.\r\nPick the pods young.\r\n");
    // The ingest has to follow the note, or the beans note would not be in the index that the
    // tests search.
    kb.ingest_separately();
  }

  // The reply of a search that must succeed with structured content fitting the schema.
  ToolOutput search(SearchKbArgs args) {
    EXPECT_TRUE(engine::check_search(args.request, engine::Lenience::Adjust));
    auto reply = kb.tools().search_kb(std::move(args));
    if (!reply || !reply->structured) {
      // GoogleTest's fatal assertions need a function that returns void, so the failure is
      // recorded here and the throw ends the test before the missing reply is used.
      ADD_FAILURE() << (reply ? "no structured content" : reply.error().to_string());
      throw std::runtime_error("search_kb failed");
    }
    EXPECT_EQ(testing::schema_mismatch(*reply->structured, testing::output_schema_of("search_kb")),
              "");
    return std::move(*reply);
  }

  testing::ToolsFixture kb;
};

TEST_F(SearchTool, FindsNotesWithTheirLineNumbers) {
  const ToolOutput reply = search(args_for("Tomatoes need six hours of sun and deep watering"));
  EXPECT_TRUE(
      reply.text.starts_with("query: Tomatoes need six hours of sun and deep watering\n"
                             "evidence: "))
      << reply.text;
  const Json& structured = *reply.structured;
  const Json* garden = hit_at(structured, "garden.md");
  ASSERT_NE(garden, nullptr) << structured.dump();
  // The chunk runs from the heading (line 4, after the front matter) to the sentence (line 6).
  expect_lines_match_note(*garden, kb.vault() / "garden.md");
  EXPECT_EQ(garden->at("line_start"), 4);
  EXPECT_EQ(garden->at("line_end"), 6);
  EXPECT_EQ(garden->at("rank"), 1);
  EXPECT_NE(reply.text.find("\n[1] Tomatoes\n    path: garden.md ("), std::string::npos)
      << reply.text;
  // The text block must agree with the structured hit, so the expected line is built from the JSON
  // values: 4 and 6 give "lines: 4-6".
  EXPECT_NE(reply.text.find(fmt::format("    lines: {}-{}\n", garden->at("line_start").get<int>(),
                                        garden->at("line_end").get<int>())),
            std::string::npos)
      << reply.text;
}

TEST_F(SearchTool, WindowsLineEndsCountOneLinePerLineFeed) {
  SearchKbArgs args = args_for("Runner beans climb tall poles");
  args.request.retrieval.limit = 3;
  const ToolOutput reply = search(args);
  const Json* beans = hit_at(*reply.structured, "notes/beans.md");
  ASSERT_NE(beans, nullptr) << reply.structured->dump();
  expect_lines_match_note(*beans, kb.vault() / "notes/beans.md");
  EXPECT_EQ(beans->at("line_start"), 1);
  // The note has a heading, a blank line and two sentences, each ended by a carriage return and a
  // line feed. Counting both characters would push the end past 4.
  EXPECT_EQ(beans->at("line_end"), 4);
  EXPECT_LE(reply.structured->at("counts").at("final").get<int>(), 3);
}

// Notes of three sections each, short enough for short-document expansion to bring in
// every other section of a note a hit comes from.
void write_sectioned_notes(const testing::ToolsFixture& kb) {
  for (const char* note : {"peas", "lentils", "chickpeas"}) {
    std::string text;
    for (const char* section : {"Sowing", "Growing", "Harvest"}) {
      text += fmt::format("# {}\n\n", section);
      // Each sentence differs in note, section or row, while all of them share the words of the
      // query below, so that many sections compete for few places.
      for (int i = 0; i < 18; ++i)
        text += fmt::format("Pole beans and {} share the {} bed, row {}. ", note, section, i);
      text += "\n\n";
    }
    kb.note(fmt::format("legumes/{}.md", note), text);
  }
  kb.ingest_separately();
}

TEST_F(SearchTool, NeverListsMoreHitsThanItsLimit) {
  write_sectioned_notes(kb);
  // The limits run from a single hit to more than the nine sections written above. `counts.final`
  // leaves out the hits that expansion adds, which is why it may be lower than the length of
  // `hits` but not higher.
  for (int limit : {1, 2, 3, 6, 20}) {
    SCOPED_TRACE(limit);
    SearchKbArgs args = args_for("pole beans share the bed");
    args.request.retrieval.limit = limit;
    const ToolOutput reply = search(args);
    const Json& hits = reply.structured->at("hits");
    const size_t selected = reply.structured->at("counts").at("final").get<size_t>();
    EXPECT_LE(hits.size(), static_cast<size_t>(limit));
    EXPECT_LE(selected, static_cast<size_t>(limit));
    EXPECT_GE(hits.size(), selected);                   // every selected hit is listed
    if (limit == 20) EXPECT_GT(hits.size(), selected);  // room left is filled by expansion
    size_t listed = 0;
    // Counts the entries of the text block by their chunk_id lines. Each search starts one
    // character past the last match, so an entry is not counted twice, and the total must equal
    // the JSON hits.
    for (size_t at = reply.text.find("\n    chunk_id: "); at != std::string::npos;
         at = reply.text.find("\n    chunk_id: ", at + 1))
      ++listed;
    EXPECT_EQ(listed, hits.size());
  }
}

TEST_F(SearchTool, ViewIsReportedAsSentWhateverItNames) {
  for (const char* view : {"Material_Lib", "notes"}) {
    SearchKbArgs args = args_for("alpha project");
    args.request.view = view;
    const ToolOutput reply = search(args);
    // The name comes back with its letter case unchanged, and the search succeeds for both names.
    EXPECT_EQ(reply.structured->at("view"), view);
  }
}

// Finding nothing is a successful reply, not an error. `hits` is then an empty array, and the
// alternative offered in the text, here the query without its last word, also stands in
// `suggested_queries`.
TEST_F(SearchTool, KeywordSearchWithoutMatchesSaysSoAndOffersAlternatives) {
  SearchKbArgs args = args_for("xylophone quartz zebra");
  args.request.retrieval.mode = domain::RetrievalMode::Keyword;
  const ToolOutput reply = search(args);
  EXPECT_TRUE(reply.text.ends_with(
      "\nno chunk met the evidence threshold - the knowledge base has nothing relevant; do not "
      "invent an answer.\ntry these alternatives: xylophone quartz"))
      << reply.text;
  EXPECT_EQ(reply.structured->at("hits"), Json::array());
  EXPECT_EQ(reply.structured->at("mode"), "keyword");
  EXPECT_EQ(reply.structured->at("suggested_queries"), Json::array({"xylophone quartz"}));
}

TEST_F(SearchTool, ReleasedEngineAnswersWithTheRebuildingError) {
  search(args_for("alpha"));  // opens the engine
  // After the release the next call must not quietly open another engine; it fails with a message
  // that asks the caller to try again.
  kb.tools().release_writer();
  auto reply = kb.tools().search_kb(args_for("alpha"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().to_string(),
            "Invalid data: the engine is rebuilding its index; please try again in a moment");
}

// A plain TEST, because the fixture's SetUp ingests notes and would create the very database that
// has to be missing here.
TEST(SearchToolOpen, EngineThatCannotOpenGivesItsMessage) {
  McpSettings read_only;
  read_only.read_only = true;
  testing::ToolsFixture kb(read_only);  // never ingested: no database yet
  auto reply = kb.tools().search_kb(args_for("alpha"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().to_string().starts_with(
      "could not open the engine in read-only mode (the knowledge base must first be built by "
      "the desktop app or the CLI): Config error: knowledge base database does not exist: "))
      << reply.error().to_string();
}

}  // namespace
}  // namespace quillmere::mcp
