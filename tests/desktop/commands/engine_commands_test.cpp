// Commands over a real engine: ingest and reindex with their progress, the health checks,
// asking with streamed fragments, and the stored sessions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_fixture.hpp"
#include "engine_init.hpp"
#include "retrieval/distance_score.hpp"
#include "storage/sqlite/chat.hpp"
#include "storage/sqlite/uuid.hpp"
#include "support/fake_llm_server.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Drives the desktop commands over an engine on a small sample vault and checks their JSON
// replies, the events they emit and the rows they leave in the database. A test first brings up
// the state, with or without an engine, then reads successful replies through ok and the text of
// failures through refused. Ingest has to run before a question can find sources, and a session
// has to exist before messages are stored under its id. Where the order of keys in a reply
// matters, the keys are collected as a list and compared whole, so an extra, missing or moved key
// fails.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : object.items()) keys.push_back(key);
  return keys;
}

class EngineCommandsTest : public CommandTest {};

TEST_F(EngineCommandsTest, WithoutAnEngineEveryEngineCommandSaysSoAndSendsNothing) {
  start(config_store::UserSettings::defaults());
  const std::string not_ready(desktop::kEngineNotReady);
  // These four run without arguments, so the missing engine is the only reason left for a refusal.
  for (const char* command : {"ingest", "reindex", "doctor", "sessions_list"})
    EXPECT_EQ(refused(command), not_ready) << command;
  // No session has the id x, yet the reply speaks of the engine: that check comes before any
  // lookup.
  EXPECT_EQ(refused("sessions_get", {{"sessionId", "x"}}), not_ready);
  EXPECT_EQ(refused("sessions_delete", {{"sessionId", "x"}}), not_ready);
  // The view is checked before the engine is needed.
  EXPECT_EQ(refused("sessions_create", {{"collection", "Nope"}}), "unknown knowledge view: Nope");
  // An empty view is refused as unknown. Leaving the view out is different: the session then gets
  // "all".
  EXPECT_EQ(refused("sessions_create", {{"collection", ""}}), "unknown knowledge view: ");
  // A refused ingest or reindex must not emit even a first progress event.
  EXPECT_TRUE(app->events("engine:progress").empty());
}

TEST_F(EngineCommandsTest, IngestReportsProgressInOrderAndEndsWithDone) {
  start_with_engine();
  auto report = ok("ingest");
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"scanned", "created", "replaced", "skipped", "archived",
                                      "chunks_written", "fm_warnings", "errors", "indexed",
                                      "failed", "vector_rows", "bm25_docs", "elapsed_ms"}));
  // The same three documents must come back from app_status at the end of the test.
  EXPECT_EQ(report["scanned"], 3);
  EXPECT_TRUE(report["errors"].is_array());
  EXPECT_TRUE(report["elapsed_ms"].is_number_unsigned());

  auto events = app->events("engine:progress");
  // Stops the test here if events are missing, because back() below needs a list that is not
  // empty. Four is one event for each phase, and a phase may report more than once.
  ASSERT_GE(events.size(), 4u);
  const std::vector<std::string> order{"scan", "ingest", "index", "done"};
  // The position in order of the latest phase seen. The ranks 0, 1, 1, 2, 3 pass because a phase
  // may repeat; an ingest event after index gives 1 where 2 was reached, and fails.
  size_t rank = 0;
  for (const auto& event : events) {
    EXPECT_EQ(keys_of(event.payload),
              (std::vector<std::string>{"phase", "message", "done", "total"}));
    const auto phase = event.payload["phase"].get<std::string>();
    auto at = std::find(order.begin(), order.end(), phase);
    // An unknown phase would get the rank 4, past the end of the list, and make every later event
    // look like a step backwards.
    ASSERT_NE(at, order.end()) << phase;
    EXPECT_GE(size_t(at - order.begin()), rank) << "phases went backwards at " << phase;
    rank = at - order.begin();
  }
  const auto& last = events.back().payload;
  EXPECT_EQ(last["phase"], "done");
  // The closing event carries the indexed count as both done and total, so a progress display ends
  // full.
  EXPECT_EQ(last["done"], report["indexed"]);
  EXPECT_EQ(last["total"], report["indexed"]);

  auto rebuilt = ok("reindex");
  EXPECT_EQ(keys_of(rebuilt),
            (std::vector<std::string>{"reset_chunks", "indexed", "failed", "vector_rows",
                                      "bm25_docs", "elapsed_ms", "errors"}));
  // The vault has not changed since the ingest, so rebuilding the index must cover the same number
  // of entries.
  EXPECT_EQ(rebuilt["indexed"], report["indexed"]);
  EXPECT_EQ(app->events("engine:progress").back().payload["phase"], "done");

  auto doctor = ok("doctor");
  EXPECT_EQ(keys_of(doctor),
            (std::vector<std::string>{"index_version", "checks", "failures", "infos"}));
  // The version is a JSON string, not a number.
  EXPECT_EQ(doctor["index_version"], "4");
  for (const auto& check : doctor["checks"]) {
    EXPECT_EQ(keys_of(check), (std::vector<std::string>{"label", "status", "detail", "hint"}));
  }

  auto status = ok("app_status");
  for (const char* key : {"configured", "ready", "documents", "chunks", "error_chunks", "pending",
                          "llm_configured", "llm_model", "startup_warning"})
    EXPECT_TRUE(status.contains(key)) << key;
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["documents"], 3);
}

// The files the inbox will not convert follow the engine's checks, at most 20 of them, each
// with its reason.
TEST_F(EngineCommandsTest, DoctorListsTheFilesTheInboxWillNotConvert) {
  start_with_engine();
  // The engine's own checks are counted first, so the test does not depend on how many there are.
  auto before = ok("doctor");
  const std::filesystem::path refused = vault() / ".inbox-failed";
  // 21 documents are one more than the list shows. The two-digit numbers make the order by name
  // equal the order by number, so doc-19 is the twentieth and doc-20 is left out.
  for (int i = 0; i < 21; ++i) {
    write_file(refused / fmt::format("doc-{:02}.pdf", i), "%PDF");
    // Only the first line of this file becomes the detail of the check; the "from:" line must not
    // show up in it.
    write_file(refused / fmt::format("doc-{:02}.pdf.reason.txt", i),
               fmt::format("reason {}\nfrom: .inbox/doc-{:02}.pdf\n", i, i));
  }
  std::filesystem::create_directories(vault() / ".inbox");
  // The link still waiting in the inbox counts as a file that will not be converted: 21 refused
  // documents and this one make the 22 in the heading.
  std::filesystem::create_symlink("/etc/passwd", vault() / ".inbox/passwd.pdf");

  auto doctor = ok("doctor");
  const auto& checks = doctor["checks"];
  const size_t engine_checks = before["checks"].size();
  // One heading and 20 listed files make 21 extra checks. The test stops on another size because
  // the indexes below reach engine_checks + 20.
  ASSERT_EQ(checks.size(), engine_checks + 21);
  const auto& head = checks[engine_checks];
  EXPECT_EQ(head["label"], "inbox: files that will not be converted");
  EXPECT_EQ(head["status"], "info");
  EXPECT_EQ(head["detail"], fmt::format("22 file(s); refused documents are kept in {} with a "
                                        "<name>.reason.txt beside each; the first 20 are listed",
                                        display_path(refused)));
  EXPECT_EQ(checks[engine_checks + 1]["label"], ".inbox-failed/doc-00.pdf");
  EXPECT_EQ(checks[engine_checks + 1]["detail"], "reason 0");
  EXPECT_EQ(checks[engine_checks + 20]["label"], ".inbox-failed/doc-19.pdf");
  // The heading and each listed file count as infos, so the total rises by the same 21.
  EXPECT_EQ(doctor["infos"], before["infos"].get<size_t>() + 21);
}

TEST_F(EngineCommandsTest, AskStreamsItsFragmentsInOrderAndStoresTheExchange) {
  FakeLlmServer server;
  // The reply does not depend on the request. It comes in three pieces, so the test can tell
  // streaming from one whole answer.
  server.set_responder([](const RecordedRequest&) {
    return FakeLlmReply::openai_stream({"Tomatoes ", "need ", "sun [S1]."});
  });
  // The engine is opened by hand here because the settings must already name the fake server when
  // it opens.
  write_sample_vault();
  auto settings = ready_settings();
  settings.llm_base_url = server.base_url();
  settings.llm_model = "fake-model";
  start(settings);
  auto engine = desktop::open_engine_job(*state, settings);
  ASSERT_TRUE(engine) << engine.error().to_string();
  // The commands reach the engine through the state; without this step the ingest below would be
  // refused as not ready.
  state->set_engine(*engine);
  ok("ingest");

  // The view is recognised despite its spaces and capitals, but the session keeps the text exactly
  // as it was sent.
  auto session = ok("sessions_create", {{"title", "garden"}, {"collection", " ALL "}});
  EXPECT_EQ(session["collection_id"], " ALL ");
  EXPECT_EQ(session["message_count"], 0);
  const std::string id = session["session_id"];

  auto answer = ok("ask", {{"question", " how much sun do tomatoes need "},
                           {"collection", nullptr},
                           {"finalK", 6},
                           {"preferOpinion", true},
                           {"timeDecay", true},
                           {"sessionId", id},
                           {"lang", "en"},
                           {"relaxed", false}});
  ASSERT_EQ(answer["kind"], "answered") << answer.dump();
  // The fragments are joined in the order they were emitted, so a lost, repeated or swapped one
  // changes the text.
  std::string streamed;
  for (const auto& event : app->events("llm:delta")) streamed += event.payload.get<std::string>();
  EXPECT_EQ(streamed, "Tomatoes need sun [S1].");
  EXPECT_TRUE(answer["sources"].is_array());

  auto sessions = ok("sessions_list");
  ASSERT_EQ(sessions.size(), 1u);
  // One exchange is two messages, the question and its answer.
  EXPECT_EQ(sessions[0]["message_count"], 2);
  auto detail = ok("sessions_get", {{"sessionId", id}});
  EXPECT_EQ(keys_of(detail), (std::vector<std::string>{"session", "messages"}));
  ASSERT_EQ(detail["messages"].size(), 2u);
  EXPECT_EQ(detail["messages"][0]["role"], "user");
  // A question has no retrieval status, and its sources are an empty array rather than null, so a
  // reader can loop over them without a check.
  EXPECT_EQ(detail["messages"][0]["retrieval_status"], nullptr);
  EXPECT_EQ(detail["messages"][0]["sources"], nlohmann::ordered_json::array());
  EXPECT_EQ(detail["messages"][1]["role"], "assistant");
  EXPECT_EQ(detail["messages"][1]["retrieval_status"], answer["status"]);
  // The reply's records and the stored cards are one record written twice: every value they
  // share is the same, the date is the card's doc_time and the score is 1 − its distance.
  const auto& stored = detail["messages"][1]["sources"];
  ASSERT_FALSE(stored.empty());
  // The loop below uses one index for both lists, so their sizes must match first.
  ASSERT_EQ(stored.size(), answer["sources"].size());
  for (size_t i = 0; i < stored.size(); ++i) {
    const auto& live = answer["sources"][i];
    // A key the reply lacks is accepted only if its stored value is null or the key is doc_time,
    // which the reply carries as create_time.
    for (const auto& [key, value] : stored[i].items())
      if (live.contains(key))
        EXPECT_EQ(live[key], value) << key;
      else
        EXPECT_TRUE(value.is_null() || key == "doc_time") << key << " is missing in the reply";
    EXPECT_EQ(live["create_time"], stored[i]["doc_time"]);
    // A source without a vector distance has no similarity key at all, not a null one. With a
    // distance of 0.25 the similarity is 0.75; both sides are read as float so that they round
    // alike.
    if (stored[i]["vector_distance"].is_null())
      EXPECT_FALSE(live.contains("similarity"));
    else
      EXPECT_EQ(live["similarity"].get<float>(),
                retrieval::one_minus_distance(stored[i]["vector_distance"].get<float>()));
  }

  // call gives the reply as JSON text, hence the quoted words. Deleting a session twice is no
  // error: the second reply is false.
  EXPECT_EQ(*call("sessions_delete", {{"sessionId", id}}), "true");
  EXPECT_EQ(*call("sessions_delete", {{"sessionId", id}}), "false");
  EXPECT_EQ(refused("sessions_get", {{"sessionId", id}}), "session not found: " + id);
  EXPECT_EQ(ok("sessions_list"), nlohmann::ordered_json::array());
}

TEST_F(EngineCommandsTest, TitlesAndQuestionsBeyondTheirLengthAreRefusedAndNothingIsStored) {
  start_with_engine();
  std::string title;
  // This character takes three bytes in UTF-8, so the title is 200 characters but 600 bytes, and a
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) title += "题";
  auto created = ok("sessions_create", {{"title", title}});
  EXPECT_EQ(created["title"], title);
  EXPECT_EQ(refused("sessions_create", {{"title", title + "x"}}),
            "the session title is 201 characters long; shorten it to at most 200 characters");
  // The refusal gives the length and not the title, so it stays short even for a million
  // characters.
  EXPECT_EQ(refused("sessions_create", {{"title", std::string(1'000'000, 'a')}}),
            "the session title is 1000000 characters long; shorten it to at most 200 characters");
  // Only the title of exactly 200 characters was stored.
  EXPECT_EQ(ok("sessions_list").size(), 1u);

  const std::string id = created["session_id"].get<std::string>();
  EXPECT_EQ(refused("ask", {{"question", std::string(4001, 'q')}, {"sessionId", id}}),
            "the question is 4001 characters long; shorten it to at most 4000 characters");
  // The question is refused before it is stored, so the session stays empty.
  EXPECT_EQ(ok("sessions_get", {{"sessionId", id}})["messages"].size(), 0u);
}

TEST_F(EngineCommandsTest, ALongSessionOpensOnItsNewestMessagesInOrder) {
  start_with_engine();
  auto session = ok("sessions_create", json::object());
  EXPECT_EQ(session["title"], nullptr);
  EXPECT_EQ(session["collection_id"], "all");
  const std::string id = session["session_id"];
  // The messages are inserted straight into the engine's database, which spares 501 questions to a
  // model.
  auto pool = *(*state->engine())->pool();
  // 501 rows are one more than a session returns. The text carries the index, because the random
  // ids say nothing about order.
  for (int i = 0; i < 501; ++i)
    ASSERT_TRUE(storage::sqlite::insert_message(
        pool, storage::sqlite::new_uuid_v4(), id, i % 2 ? "assistant" : "user",
        "message " + std::to_string(i), std::nullopt, std::nullopt));
  auto detail = ok("sessions_get", {{"sessionId", id}});
  // The count covers every stored message while the list stops at 500: message 0 drops out, and 1
  // to 500 come oldest first.
  EXPECT_EQ(detail["session"]["message_count"], 501);
  ASSERT_EQ(detail["messages"].size(), 500u);
  EXPECT_EQ(detail["messages"].front()["content"], "message 1");
  EXPECT_EQ(detail["messages"].back()["content"], "message 500");
}

TEST_F(EngineCommandsTest, StoredSourceCardsComeBackAsArraysOrNotAtAll) {
  start_with_engine();
  const std::string id = ok("sessions_create", json::object())["session_id"];
  auto pool = *(*state->engine())->pool();
  // Each pair holds the stored text and the sources expected back. NULL, JSON that is no array and
  // text that does not parse as a whole all give an empty array. The expected texts have sorted
  // keys and no spaces, so {"z":1,"a":...} comes back with a first.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "[]"},
      {"null", "[]"},
      {R"({"a":1})", "[]"},
      {R"([1] x)", "[]"},
      {"not json", "[]"},
      {" [ ] ", "[]"},
      {R"([{"z":1,"a":{"y":2,"b":3}},2])", R"([{"a":{"b":3,"y":2},"z":1},2])"},
      // A card as older versions stored it, with a score of its own and no instant.
      {R"([{"source_id":"S1","doc_time":"2023-11-14","similarity":0.75,"vector_distance":0.25}])",
       R"([{"doc_time":"2023-11-14","similarity":0.75,"source_id":"S1","vector_distance":0.25}])"},
  };
  for (const auto& [stored, _] : cases)
    ASSERT_TRUE(storage::sqlite::insert_message(pool, storage::sqlite::new_uuid_v4(), id,
                                                "assistant", "a", "found", stored));
  // auto copies the array out of the temporary reply; a reference would dangle after this line.
  auto messages = ok("sessions_get", {{"sessionId", id}})["messages"];
  ASSERT_EQ(messages.size(), std::size(cases));
  // Messages come back in the order they were inserted, so the index finds the case that belongs
  // to each.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(messages[i]["sources"].dump(), cases[i].second) << cases[i].first.value_or("NULL");
}

}  // namespace
}  // namespace quillmere::testing
