/*
 * These tests send JSON-RPC messages to the MCP server and compare the replies, mostly as exact
 * compact JSON. A fake backend stands behind the server: it records the arguments, calls and audit
 * entries it receives and hands back a preset outcome. Tests change its switches between messages,
 * and the server has to follow them at once. The path of a tool call is covered from the lenient
 * reading of arguments, through refusals that must not reach the backend, to the shape of the
 * result. The tool catalogue is also tested alone, as a function of its switches.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_backend.hpp"
#include "mcp/json_text.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tool_list.hpp"
#include "text/compact_json.hpp"

namespace quillmere::mcp {
namespace {

using testing::FakeBackend;

// Each test gets its own backend and server, so recorded calls and audits start empty.
class ServerTest : public ::testing::Test {
 protected:
  // Must stay above the server, because members are built in the order of declaration and the
  // server takes this pointer. The test keeps its own share to change switches and look at what
  // was recorded.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  McpServer server{backend};

  std::string reply(const std::string& message) {
    auto r = server.handle(Json::parse(message));
    return r ? text::to_compact_json(*r) : "<none>";
  }
  Json result(const std::string& message) { return Json::parse(reply(message))["result"]; }
  // The fixed id makes this a request. Without it the message would be a notification, and there
  // would be no reply to dereference.
  Json call(const Json& params) {
    return *server.handle(Json{{"id", 1}, {"method", "tools/call"}, {"params", params}});
  }
  std::string call_text(const Json& params) {
    return call(params)["result"]["content"][0]["text"].get<std::string>();
  }
};

TEST_F(ServerTest, EnvelopeOrderIdsAndNotifications) {
  // The id comes back unchanged, whatever its JSON type. An id of null still counts as present and
  // is answered; only a message without the key is a notification.
  EXPECT_EQ(reply(R"({"id":7,"method":"ping"})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(reply(R"({"id":null,"method":"ping"})"), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(reply(R"({"id":{"a":[1]},"method":"ping"})"),
            R"({"id":{"a":[1]},"jsonrpc":"2.0","result":{}})");
  // Silence also covers messages that are not objects, an unknown method without an id, and the
  // initialized notifications even when they carry an id.
  for (const char* silent :
       {R"({"method":"ping"})", R"({"method":"nope"})", R"({})", "5", "\"x\"", "[1,2]",
        R"({"id":1,"method":"notifications/initialized"})", R"({"id":1,"method":"initialized"})"})
    EXPECT_EQ(reply(silent), "<none>") << silent;
}

TEST_F(ServerTest, MethodErrors) {
  const std::string missing =
      R"({"error":{"code":-32600,"message":"missing the method field"},"id":1,"jsonrpc":"2.0"})";
  // An absent, an empty and a non-string method give the same error, -32600. An unknown name gives
  // -32601 instead.
  EXPECT_EQ(reply(R"({"id":1})"), missing);
  EXPECT_EQ(reply(R"({"id":1,"method":""})"), missing);
  EXPECT_EQ(reply(R"({"id":1,"method":5})"), missing);
  // Method names are matched by exact case, and the message repeats the name as it was sent.
  EXPECT_EQ(
      reply(R"({"id":1,"method":"Tools/List"})"),
      R"j({"error":{"code":-32601,"message":"unsupported method: Tools/List (this server provides initialize / tools / resources / prompts / ping)"},"id":1,"jsonrpc":"2.0"})j");
}

TEST_F(ServerTest, InitializeNegotiatesTheVersion) {
  struct Case {
    const char* params;
    const char* expected;
  };
  // A known version is echoed back. Anything else gets 2025-06-18: an unknown date, a trailing
  // space, a number, or params that are not an object.
  for (const Case& c :
       {Case{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        Case{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        Case{R"({"protocolVersion":"2026-01-01"})", "2025-06-18"},
        Case{R"({"protocolVersion":"2025-06-18 "})", "2025-06-18"},
        Case{R"({"protocolVersion":20250618})", "2025-06-18"}, Case{R"([])", "2025-06-18"}}) {
    Json r = result(std::string(R"({"id":1,"method":"initialize","params":)") + c.params + "}");
    EXPECT_EQ(r["protocolVersion"], c.expected) << c.params;
    EXPECT_EQ(
        text::to_compact_json(r["capabilities"]),
        R"({"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}})");
    EXPECT_EQ(text::to_compact_json(r["serverInfo"]), R"({"name":"quillmere","version":"0.1.5"})");
  }
}

TEST_F(ServerTest, InstructionsFollowTheFlags) {
  // Picks out the line just before "Full contract", the one that depends on the switches. Counting
  // eight line breaks checks that the switches do not add or remove lines.
  auto line8 = [&] {
    std::string text = result(R"({"id":1,"method":"initialize"})")["instructions"];
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 8u);
    const auto start = text.find("\nFull contract");
    // The search starts one character before the line break already found, otherwise rfind would
    // return that same one.
    const auto previous = text.rfind('\n', start - 1);
    return text.substr(previous + 1, start - previous - 1);
  };
  EXPECT_EQ(line8(), "Write tools are disabled: reads plus ingest_now are available.");
  // The server was built before this change, so the new text shows that the switches are read for
  // each initialize and not kept from the start.
  backend->writes = backend->maintenance = true;
  EXPECT_EQ(line8(),
            "Write tools are enabled: remember creates notes in the inbox; append_note appends to "
            "existing inbox notes (never overwrites).Maintenance tools are enabled: reindex, "
            "archive_doc / restore_doc / forget_doc.");
  // Read-only wins over both switches, which are still on from the step before.
  backend->read_only_flag = true;
  EXPECT_EQ(line8(),
            "Read-only mode: this server never writes the database or the index, so it can run "
            "alongside the desktop app.");
  std::string text = result(R"({"id":1,"method":"initialize"})")["instructions"];
  EXPECT_NE(text.find("\nWrite target: /vault/_inbox_mcp (only here;"), std::string::npos);
  EXPECT_TRUE(text.ends_with("at MCP resource: quillmere://guide"));
}

// The arguments are writes, maintenance, read-only and the write folder. Writes add three tools to
// the six basic ones and maintenance adds four.
TEST(ToolList, CatalogueFollowsTheSwitches) {
  auto names = [](const Json& list) {
    std::vector<std::string> out;
    for (const Json& t : list) out.push_back(t["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  const V base = {"search_kb", "ask_kb", "read_doc", "list_scope", "ingest_now", "index_status"};
  EXPECT_EQ(names(tool_list(false, false, false, "_inbox_mcp")), base);
  // Read-only takes ingest_now out of the basic tools.
  EXPECT_EQ(names(tool_list(false, false, true, "_inbox_mcp")),
            (V{"search_kb", "ask_kb", "read_doc", "list_scope", "index_status"}));
  EXPECT_EQ(tool_list(false, true, false, "d").size(), 10u);
  EXPECT_EQ(tool_list(true, false, false, "d").size(), 9u);
  V all = names(tool_list(true, true, false, "d"));
  // The order is fixed: six basic tools, four for maintenance ending with forget_doc at 9, then
  // the write tools from 10.
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[9], "forget_doc");
  EXPECT_EQ(all[10], "remember");
  // With the first two switches on, read-only lowers the count by one, from 13 to 12. This
  // function does not let it cancel the others.
  EXPECT_EQ(tool_list(true, true, true, "d").size(), 12u);
}

TEST(ToolList, EntryShapes) {
  // With both switches on, the entries at 0 to 5 are the basic tools, 6 to 9 maintenance and 10 to
  // 12 the write tools. The numbers below rely on that order.
  const Json list = tool_list(true, true, false, "notes/agent");
  const std::string search = text::to_compact_json(list[0]);
  EXPECT_TRUE(
      search.starts_with(R"({"annotations":{"readOnlyHint":true},"description":"Hybrid search)"));
  EXPECT_EQ(list[0].size(), 6u);
  EXPECT_EQ(list[1].size(), 4u);
  // The same view argument has a description in search_kb but none in ask_kb.
  EXPECT_FALSE(list[1]["inputSchema"]["properties"]["view"].contains("description"));
  EXPECT_TRUE(list[0]["inputSchema"]["properties"]["view"].contains("description"));
  // Callers may send scope as one string or as an array, but the output schema promises an array.
  EXPECT_EQ(text::to_compact_json(list[0]["inputSchema"]["properties"]["scope"]["type"]),
            R"(["string","array"])");
  EXPECT_EQ(list[0]["outputSchema"]["properties"]["scope"]["type"], "array");
  EXPECT_EQ(text::to_compact_json(list[3]["inputSchema"]),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  EXPECT_EQ(text::to_compact_json(list[2]["outputSchema"]["required"]),
            R"(["path","total_chars","offset","text"])");
  // Index 6 is the first maintenance tool.
  EXPECT_EQ(list[6]["annotations"]["destructiveHint"], true);
  // The folder name passed to tool_list is written into the texts, so the descriptions have to be
  // built for each folder.
  const std::string remember = list[10]["description"];
  EXPECT_NE(remember.find("inbox `notes/agent/`."), std::string::npos);
  EXPECT_EQ(list[11]["inputSchema"]["properties"]["path"]["description"],
            "Relative path inside `notes/agent/`, e.g. notes/agent/2026-10-05-183012.md");
  EXPECT_TRUE(list[12]["description"].get<std::string>().starts_with(
      "Append to an **existing** note in the vault (notes/agent/ is always writable;"));
  // Another write folder changes only the write tools.
  const Json other = tool_list(true, true, false, "_inbox_mcp");
  // The limit of 10 stops just before the write tools, whose texts do differ between the two
  // folders.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(other[i], list[i]);
}

TEST_F(ServerTest, ToolsListIgnoresTheCursor) {
  // The single key in the result shows that no nextCursor is sent. The six tools are the basic
  // set, as the fake starts with its switches off.
  Json r = result(R"({"id":1,"method":"tools/list","params":{"cursor":"200"}})");
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r["tools"].size(), 6u);
}

TEST_F(ServerTest, SearchArgumentsAreReadLeniently) {
  // Values out of range are moved to the nearest limit (50 to 20, 10000 to 4000). The mode is
  // trimmed and matched without regard to case, a scope string is split at commas, and tags lose
  // the number and the blank entry.
  call({{"name", "search_kb"},
        {"arguments",
         {{"query", "  rag  "},
          {"limit", 50},
          {"mode", " BM25 "},
          {"snippet_chars", 10000},
          {"scope", "notes/a, notes/b"},
          {"tags", {"x", 5, " "}},
          {"since", "2026-01-31"},
          {"prefer_opinion", "true"},
          {"time_decay", false}}}});
  // This is a reference into the fake, so after the second call below it shows the new request.
  const engine::SearchRequest& search = backend->search.request;
  EXPECT_EQ(search.query, "rag");
  EXPECT_EQ(search.retrieval.limit, 20u);
  EXPECT_EQ(search.retrieval.mode, domain::RetrievalMode::Keyword);
  EXPECT_EQ(backend->search.snippet_chars, 4000u);
  EXPECT_EQ(search.retrieval.scope, (std::vector<std::string>{"notes/a", "notes/b"}));
  EXPECT_EQ(search.retrieval.tags, (std::vector<std::string>{"x"}));
  EXPECT_EQ(search.view, "all");
  EXPECT_EQ(search.retrieval.view, domain::Collection::All);
  // The text "true" is not a boolean, so the option stays unset and is not read as true. The real
  // false next to it is passed on.
  EXPECT_FALSE(search.retrieval.prefer_opinion.has_value());
  EXPECT_EQ(search.retrieval.time_decay, false);
  ASSERT_TRUE(search.retrieval.time_range);
  // This is 2026-01-31 at 00:00 UTC, in milliseconds.
  EXPECT_EQ(search.retrieval.time_range->since_ms, 1769817600000);
  ASSERT_EQ(backend->audits.size(), 1u);
  // The audit keeps the query as it was sent, with the spaces that the search itself does not get.
  EXPECT_EQ(backend->audits[0].detail, "  rag  ");
  EXPECT_TRUE(backend->audits[0].ok);

  // Unusable values fall back to defaults: the text "5" gives 6 results, a negative snippet length
  // gives 600 and an unknown mode gives Hybrid.
  call({{"name", "search_kb"},
        {"arguments", {{"query", "q"}, {"limit", "5"}, {"snippet_chars", -5}, {"mode", "fuzzy"}}}});
  EXPECT_EQ(search.retrieval.limit, 6u);
  EXPECT_EQ(backend->search.snippet_chars, 600u);
  EXPECT_EQ(search.retrieval.mode, domain::RetrievalMode::Hybrid);
  EXPECT_FALSE(search.retrieval.time_range);
}

TEST_F(ServerTest, ReadAskRememberAndAppendArguments) {
  // A max_chars that is present hides limit, even when it is null. Null is no number, so the
  // default of 4000 applies and the 100 is not used. A negative offset becomes 0.
  call({{"name", "read_doc"},
        {"arguments", {{"path", "a.md"}, {"max_chars", nullptr}, {"limit", 100}, {"offset", -3}}}});
  EXPECT_EQ(backend->read.limit, 4000u);
  EXPECT_EQ(backend->read.offset, 0u);
  // Without max_chars, limit is used and kept within 1 to 40000.
  call({{"name", "read_doc"}, {"arguments", {{"path", "a.md"}, {"limit", 0}}}});
  EXPECT_EQ(backend->read.limit, 1u);
  call({{"name", "read_doc"}, {"arguments", {{"path", "a.md"}, {"limit", 100000}, {"offset", 9}}}});
  EXPECT_EQ(backend->read.limit, 40000u);
  EXPECT_EQ(backend->read.offset, 9u);

  // The number of sources is moved into 1..20, as for search_kb.
  call({{"name", "ask_kb"}, {"arguments", {{"question", "q"}, {"limit", 50}, {"lang", " en"}}}});
  EXPECT_EQ(backend->ask.options.limit, 20u);
  // The language is passed on with its space, unlike the query and the mode of search_kb.
  EXPECT_EQ(backend->ask.options.lang, " en");
  call({{"name", "ask_kb"}, {"arguments", {{"question", "q"}, {"limit", 0}}}});
  EXPECT_EQ(backend->ask.options.limit, 1u);

  backend->writes = true;
  // Here a comma-separated string is not split, unlike the scope of search_kb, and the note gets
  // no tags.
  call({{"name", "remember"}, {"arguments", {{"text", "t"}, {"tags", "a,b"}}}});
  EXPECT_TRUE(backend->remembered.tags.empty());
  // A negative time is a valid signed number and must arrive as it is, not be dropped or raised to
  // 0.
  call({{"name", "append_to_doc"},
        {"arguments", {{"path", "p"}, {"text", "t"}, {"expected_mtime_ms", -1}}}});
  EXPECT_EQ(backend->append_doc.expected_mtime_ms, -1);
  // This number is 2^63, one more than a signed 64-bit value can hold. It counts as not given,
  // where wrapping around would turn it into a negative time.
  call({{"name", "append_to_doc"},
        {"arguments",
         {{"path", "p"}, {"text", "t"}, {"expected_mtime_ms", 9223372036854775808ull}}}});
  EXPECT_FALSE(backend->append_doc.expected_mtime_ms);

  backend->maintenance = true;
  // The path is trimmed before it reaches the backend.
  call({{"name", "forget_doc"}, {"arguments", {{"path", " x.md "}}}});
  EXPECT_EQ(backend->lifecycle, LifecycleAction::Forget);
  EXPECT_EQ(backend->lifecycle_path, "x.md");
}

TEST_F(ServerTest, RefusalsAreToolResultsAndAudited) {
  struct Case {
    Json params;
    std::string text;
  };
  // A name that is not a string counts as empty, and arguments that are not an object count as
  // none. The remember and archive_doc cases send no arguments but get the "disabled" message, so
  // the switch is checked before the arguments.
  const std::vector<Case> cases = {
      {Json::object(), "unknown tool: "},
      {{{"name", 5}}, "unknown tool: "},
      {{{"name", "Search_kb"}}, "unknown tool: Search_kb"},
      {{{"name", "search_kb"}, {"arguments", "query"}}, "search_kb is missing \"query\""},
      {{{"name", "ask_kb"}, {"arguments", {{"question", "   "}}}},
       "ask_kb is missing \"question\""},
      {{{"name", "remember"}}, write_disabled_message("_inbox_mcp")},
      {{{"name", "archive_doc"}}, maintenance_disabled_message()},
      {{{"name", "search_kb"}, {"arguments", {{"query", "q"}, {"since", "yesterday"}}}},
       "since is not a recognizable date: yesterday (example 2026-01-31)"},
  };
  for (const Case& c : cases) {
    Json r = call(c.params)["result"];
    // A refusal is a normal result with isError set, not a JSON-RPC error.
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"][0]["text"], c.text);
    EXPECT_FALSE(r.contains("structuredContent"));
  }
  // No refused call got as far as the backend, yet each one left an audit entry.
  EXPECT_TRUE(backend->calls.empty());
  ASSERT_EQ(backend->audits.size(), cases.size());
  EXPECT_EQ(backend->audits[0].tool, "");
  EXPECT_FALSE(backend->audits[0].ok);

  // With the switches on, the same kind of call gets further and fails on its missing argument.
  backend->writes = backend->maintenance = true;
  EXPECT_EQ(call_text({{"name", "append_note"}}), "append_note is missing \"path\"");
  EXPECT_EQ(call_text({{"name", "archive_doc"}}), "archive_doc is missing \"path\"");
  // Read-only disables maintenance tools even though their own switch is still on.
  backend->read_only_flag = true;
  EXPECT_EQ(call_text({{"name", "reindex"}}), maintenance_disabled_message());
}

TEST_F(ServerTest, LongQueriesAreRefusedAndAuditLinesKeepTheStartOfAText) {
  const std::string longest(4000, 'q');
  call({{"name", "search_kb"}, {"arguments", {{"query", longest}}}});
  EXPECT_EQ(backend->search.request.query, longest);
  // 3999 letters and one three-byte character make exactly 4000 characters but 4002 bytes, so a
  // limit in bytes would refuse this.
  call({{"name", "ask_kb"}, {"arguments", {{"question", std::string(3999, 'q') + "问"}}}});
  EXPECT_EQ(backend->calls.size(), 2u);

  const std::string cjk = "问";
  std::string over;
  for (int i = 0; i < 4001; ++i) over += cjk;  // counted in characters, not bytes
  EXPECT_EQ(call_text({{"name", "search_kb"}, {"arguments", {{"query", over}}}}),
            "the query is 4001 characters long; shorten it to at most 4000 characters");
  // 9 * 1024 * 1024 is 9437184, and the message gives the full count.
  EXPECT_EQ(call_text({{"name", "ask_kb"},
                       {"arguments", {{"question", std::string(9 * 1024 * 1024, 'x')}}}}),
            "the question is 9437184 characters long; shorten it to at most 4000 characters");
  // The count is still 2, so the two texts that were too long did not run a tool.
  EXPECT_EQ(backend->calls.size(), 2u);

  ASSERT_EQ(backend->audits.size(), 4u);
  // An audit line keeps the first 500 characters and adds the full length. This also applies to a
  // query that was accepted.
  EXPECT_EQ(backend->audits[0].detail, std::string(500, 'q') + "… (4000 characters)");
  std::string kept;
  for (int i = 0; i < 500; ++i) kept += cjk;
  // The cut is made by characters too, 500 of three bytes each, so it does not split one.
  EXPECT_EQ(backend->audits[2].detail, kept + "… (4001 characters)");
  EXPECT_EQ(backend->audits[3].detail, std::string(500, 'x') + "… (9437184 characters)");
  // The tool name comes from the client as well and is shortened in the same way.
  call({{"name", std::string(600, 't')}});
  EXPECT_EQ(backend->audits[4].tool, std::string(500, 't') + "… (600 characters)");
}

TEST_F(ServerTest, ToolOutcomeShapes) {
  // The keys are given as b, a and come out as a, b, because the JSON object sorts them.
  backend->outcome = ToolOutput{"hits", Json{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(
      text::to_compact_json(call({{"name", "list_scope"}})["result"]),
      R"({"content":[{"text":"hits","type":"text"}],"isError":false,"structuredContent":{"a":2,"b":1}})");
  // Without structured data the key is left out of the result and not sent as null.
  backend->outcome = ToolOutput{"plain", std::nullopt};
  EXPECT_EQ(text::to_compact_json(call({{"name", "index_status"}})["result"]),
            R"({"content":[{"text":"plain","type":"text"}],"isError":false})");
  // A failed tool has the same form as a refusal: its message as text, with isError set.
  backend->outcome = fail_shown(std::string("engine down"));
  EXPECT_EQ(text::to_compact_json(call({{"name", "ingest_now"}})["result"]),
            R"({"content":[{"text":"engine down","type":"text"}],"isError":true})");
  EXPECT_FALSE(backend->audits.back().ok);
  // A notification still runs the tool and audits it.
  EXPECT_FALSE(
      server.handle(Json{{"method", "tools/call"}, {"params", {{"name", "index_status"}}}}));
  EXPECT_EQ(backend->calls.back(), "index_status");
  // Three calls with an id and one notification make four audits.
  EXPECT_EQ(backend->audits.size(), 4u);
}

TEST_F(ServerTest, Prompts) {
  Json list = result(R"({"id":1,"method":"prompts/list"})")["prompts"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["name"], "find-my-view");
  EXPECT_EQ(list[0]["arguments"][0]["required"], false);
  EXPECT_TRUE(text::to_compact_json(list[0]).starts_with(R"({"arguments":[{"description":)"));

  // The date is trimmed before it goes into the prompt text.
  Json got = result(
      R"({"id":1,"method":"prompts/get","params":{"name":"weekly-digest","arguments":{"since":" 2026-10-20 "}}})");
  EXPECT_EQ(got["description"], "weekly-digest");
  EXPECT_NE(got["messages"][0]["content"]["text"].get<std::string>().find("(since=2026-10-20;"),
            std::string::npos);
  // Arguments in the form of an array are ignored, and the default period is used.
  got = result(
      R"({"id":1,"method":"prompts/get","params":{"name":"weekly-digest","arguments":[1]}})");
  EXPECT_NE(text::to_compact_json(got).find("since=the last 7 days"), std::string::npos);
  got = result(
      R"({"id":1,"method":"prompts/get","params":{"name":"find-my-view","arguments":{"topic":"a\"b"}}})");
  EXPECT_NE(got["messages"][0]["content"]["text"].get<std::string>().find(R"({query: "a"b", view)"),
            std::string::npos);

  // A blank topic makes the lookup fail, with the same message as for a name that does not exist.
  EXPECT_EQ(
      reply(
          R"({"id":1,"method":"prompts/get","params":{"name":"find-my-view","arguments":{"topic":"  "}}})"),
      R"({"error":{"code":-32602,"message":"unknown prompt: find-my-view"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(reply(R"({"id":1,"method":"prompts/get"})"),
            R"({"error":{"code":-32602,"message":"unknown prompt: "},"id":1,"jsonrpc":"2.0"})");
  // Prompt names are matched by exact case.
  EXPECT_NE(reply(R"({"id":1,"method":"prompts/get","params":{"name":"Weekly-Digest"}})")
                .find("unknown prompt: Weekly-Digest"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::mcp
