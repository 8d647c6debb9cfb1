// The chat service on scripted retrieval outcomes, with the real language-model client
// talking HTTP to the fake service and a real SQLite database for the document read.
#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "config/config.hpp"
#include "log/logger.hpp"
#include "prompt/system_prompt.hpp"
#include "prompt/user_message.hpp"
#include "providers/llm/client.hpp"
#include "services/chat_service/chat_service.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/ingest_writes.hpp"
#include "support/fake_llm_server.hpp"
#include "support/scripted.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::chat_testing {
namespace {

using providers::TokenUsage;
using quillmere::testing::FakeLlmReply;
using quillmere::testing::openai_delta_event;
using services::chat_service::AnswerKind;
using services::chat_service::AskOptions;
using services::chat_service::ChatAnswer;
using services::chat_service::ChatParts;

// Both refusal texts are compared with the service's answer character for character, so a change
// of wording in the service has to be repeated here.
constexpr std::string_view kRefusalChinese = "我没有在你的知识库里找到足够依据来回答这个问题。";
constexpr std::string_view kRefusalEnglish =
    "I couldn't find enough evidence in your knowledge base to answer this question.";

// Takes fragments until try_receive yields nothing, so it sees just what is queued at that moment.
// The tests call it after ask has returned.
std::vector<std::string> drain(const providers::TextSink& sink) {
  std::vector<std::string> fragments;
  while (auto fragment = sink->try_receive()) fragments.push_back(std::move(*fragment));
  return fragments;
}

// Each test queues retrieval outcomes in retrieval and HTTP replies in server, in the order the
// service will use them, then calls ask and looks at the answer and at the requests the server
// got. GoogleTest builds a new fixture for each test, so queues, request counts and config changes
// do not carry over.
class ChatService : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the server can give its address here.
  // Tests may still change config afterwards, because ask builds its clients from it at call time.
  ChatService() {
    config.llm_base_url = server.base_url() + "/v1";
    config.llm_model = "main-model";
    config.llm_fast_model = "fast-model";
    config.llm_api_key = "sk-test";
  }

  // A flag that is false leaves its pointer null, which is how the service learns that this client
  // is not configured. By default there is a main client and no fast one, so a test that cares
  // about routing has to pass both flags.
  Result<ChatAnswer> ask(std::string_view question, const AskOptions& options = {},
                         bool with_main = true, bool with_fast = false) {
    providers::LlmProviderPtr main_llm, fast_llm;
    if (with_main) main_llm = providers::llm::LlmClient::from_config(config).value();
    if (with_fast) fast_llm = providers::llm::LlmClient::fast_from_config(config).value();
    const ChatParts parts{pool, config, retrieval.pass(), main_llm, fast_llm, embedder};
    return services::chat_service::ask(parts, question, embedding, options);
  }

  // Message 0 is the system prompt and message 1 the user message. Requests count from zero over
  // the whole test, and at throws if fewer have arrived.
  std::string sent_user_message(size_t request) const {
    return server.requests().at(request).json()["messages"][1]["content"].get<std::string>();
  }

  // Declared before the pool because members are built in this order and destroyed in reverse: the
  // directory exists when the database is opened and outlives the pool.
  quillmere::testing::TempDir dir;
  storage::sqlite::DbPool pool = storage::sqlite::connect(dir / "rag.sqlite").value();
  config::Config config = config::Config::defaults();
  quillmere::testing::FakeLlmServer server;
  ScriptedRetrieval retrieval;
  std::shared_ptr<ScriptedEmbedder> embedder = std::make_shared<ScriptedEmbedder>();
  // Stands for the question's vector. It differs from the 1.0 that the semantic retry test expects
  // from the embedder, so that test can tell which vector a retrieval was given.
  std::vector<float> embedding{0.25f};
};

// Two hits from different documents, labelled S1 and S2 in the context. Some tests call this again
// to get the expected context text, so two calls have to build equal text.
RetrievalOutcome found_two() {
  return outcome({hit("c1", "d1", 0.3f), hit("c2", "d2", 0.5f)}, EvidenceStatus::Found);
}

TEST_F(ChatService, RefusesWithoutUsableEvidenceAndCallsNoModel) {
  struct Case {
    const char* name;
    EvidenceStatus evidence;
    bool with_sources;
    bool relaxed;
    std::optional<std::string> lang;
    std::string_view refusal;
  };
  // Two things lead to a refusal: no evidence on a question that is not relaxed, or no source at
  // all, whatever the grade or the relaxed flag. The language tag is matched as a whole and
  // without regard to case: "EN" and "eN" give English, while "en-US", an empty tag and a missing
  // one give Chinese.
  const Case cases[] = {
      {"no evidence", EvidenceStatus::NoEvidence, true, false, std::nullopt, kRefusalChinese},
      {"found, no source", EvidenceStatus::Found, false, false, "EN", kRefusalEnglish},
      {"relaxed, no source", EvidenceStatus::NoEvidence, false, true, "eN", kRefusalEnglish},
      {"en-US", EvidenceStatus::NoEvidence, true, false, "en-US", kRefusalChinese},
      {"zh", EvidenceStatus::NoEvidence, true, false, "zh", kRefusalChinese},
      {"empty lang", EvidenceStatus::NoEvidence, true, false, "", kRefusalChinese},
  };
  config.auto_retry_enabled = false;  // no semantic retry here
  for (const auto& c : cases) {
    retrieval.push(
        outcome(c.with_sources ? std::vector{hit("c1", "d1", 0.95f)} : std::vector<SearchHit>{},
                c.evidence));
    auto answer = ask("咖啡豆怎么保存", {.lang = c.lang, .relaxed = c.relaxed});
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->kind, AnswerKind::Refused) << c.name;
    EXPECT_EQ(answer->answer, c.refusal) << c.name;
    EXPECT_TRUE(answer->uncited.empty()) << c.name;
    // A refusal still hands over the source and context that retrieval found, but lists nothing as
    // uncited, since there is no answer that could have cited it.
    EXPECT_EQ(answer->sources.size(), c.with_sources ? 1u : 0u) << c.name;
    EXPECT_EQ(answer->context.empty(), !c.with_sources) << c.name;
    EXPECT_EQ(answer->counters.vector_count, 7u) << c.name;
    // Time and provider stay unset, not zero or empty, when no model was called.
    EXPECT_FALSE(answer->llm_ms) << c.name;
    EXPECT_FALSE(answer->llm_provider) << c.name;
  }
  // The count runs over the whole loop, so one check after it covers all the cases.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ChatService, RelaxedQuestionWithSourcesGoesToTheModelAsWeakEvidence) {
  // The outcome below has no evidence, which could otherwise start a semantic retry and ask for a
  // second scripted outcome.
  config.auto_retry_enabled = false;
  retrieval.push(outcome({hit("c1", "d1", 0.95f)}, EvidenceStatus::NoEvidence));
  // The reply says that the evidence is insufficient, the kind of answer that leads to a
  // whole-document retry when the grade is Found. The single request counted at the end shows that
  // the grade holds it back.
  server.enqueue(FakeLlmReply::openai_text("知识库中没有足够依据。"));
  auto answer = ask("咖啡豆怎么保存", {.relaxed = true});
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  EXPECT_EQ(answer->status, EvidenceStatus::WeakEvidence);
  // The model is told there is no evidence: the grade before the relaxed upgrade.
  EXPECT_EQ(sent_user_message(0), prompt::user_message("咖啡豆怎么保存", answer->context,
                                                       EvidenceStatus::NoEvidence, std::nullopt));
  EXPECT_EQ(server.request_count(), 1u);  // no whole-document retry without Found
}

TEST_F(ChatService, WithoutAClientReturnsTheRetrievalResults) {
  retrieval.push(found_two());
  auto answer = ask("what did I note", {}, false, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, AnswerKind::RetrievalOnly);
  EXPECT_EQ(answer->degrade_reason,
            "LLM is not configured; returning retrieval results and sources only");
  EXPECT_TRUE(answer->answer.empty());
  // With no answer text nothing is cited, so both sources count as uncited. A refusal, in
  // contrast, leaves this list empty.
  EXPECT_EQ(answer->uncited, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(answer->context, found_two().context.text);
  EXPECT_EQ(answer->status, EvidenceStatus::Found);
  EXPECT_EQ(answer->embed_ms, 0u);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ChatService, CredentialErrorWithoutAMainClientFailsEvenWithAFastClient) {
  // The client is made before the credential error is set, so whatever the factory does with such
  // an error plays no part here. This is also why the first call builds its ChatParts by hand
  // instead of using the fixture's ask.
  const providers::LlmProviderPtr fast =
      providers::llm::LlmClient::fast_from_config(config).value();
  config.llm_api_key_error = "could not read the stored API key";
  const ChatParts parts{pool, config, retrieval.pass(), nullptr, fast, embedder};
  EXPECT_EQ(services::chat_service::ask(parts, "q", embedding, {}).error(),
            Error::config("could not read the stored API key"));
  // The error comes back before any retrieval, so no outcome had to be scripted for that call.
  EXPECT_TRUE(retrieval.calls.empty());

  // The same setup without the error: a missing main client is then no failure, and the fast
  // client answers alone.
  config.llm_api_key_error.reset();
  retrieval.push(found_two());
  server.enqueue(FakeLlmReply::openai_text("ok [S1]", "fast-model"));
  auto answered = ask("q", {}, false, true);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->llm_model, "fast-model");
}

TEST_F(ChatService, FactAndEvolutionGoToTheFastClientTheRestToTheMain) {
  struct Case {
    QueryIntent intent;
    bool with_main;
    bool with_fast;
    const char* model;
  };
  // Rows one and two are the rule for the fast client, rows four and five the rule for the main
  // one. Rows three and six are the fallbacks: when the preferred client is missing, the other
  // takes the question whatever its intent.
  const Case cases[] = {
      {QueryIntent::Fact, true, true, "fast-model"},
      {QueryIntent::Evolution, true, true, "fast-model"},
      {QueryIntent::Fact, true, false, "main-model"},
      {QueryIntent::Opinion, true, true, "main-model"},
      {QueryIntent::Comparison, true, true, "main-model"},
      {QueryIntent::Summary, false, true, "fast-model"},
  };
  for (const auto& c : cases) {
    // The server keeps its requests across the cases, so the index of this case's request is taken
    // before the call. In the third case two requests are already stored and the new one is at
    // index 2.
    const size_t before = server.request_count();
    retrieval.push(outcome({hit("c1", "d1", 0.3f)}, EvidenceStatus::Found, c.intent));
    server.enqueue(FakeLlmReply::openai_text("answer [S1]", c.model));
    auto answer = ask("question", {.lang = "en"}, c.with_main, c.with_fast);
    ASSERT_TRUE(answer);
    const auto body = server.requests().at(before).json();
    // The scripted reply carries the same model name, so it is the request body that shows which
    // client was chosen.
    EXPECT_EQ(body["model"], c.model) << retrieval::intent_label(c.intent);
    EXPECT_EQ(answer->llm_model, c.model);
    EXPECT_EQ(answer->llm_provider, "openai-compatible");
    EXPECT_EQ(body["max_tokens"], config.answer_max_tokens(c.intent));
    EXPECT_EQ(body["messages"].size(), 2u);  // the system prompt and one user message
    EXPECT_EQ(body["messages"][0]["content"], prompt::system_prompt_with_language(c.intent, "en"));
  }
}

TEST_F(ChatService, AnswersAreCitationCheckedAgainstTheirSources) {
  retrieval.push(found_two());
  server.enqueue(FakeLlmReply::openai_text("First [S2], then [S7] and [S1]; again [S2].",
                                           "main-model", TokenUsage{120, 30}));
  auto answer = ask("咖啡豆怎么保存");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  // Citations are numbered by first appearance, not by source label: S2 comes first and becomes 1,
  // S1 becomes 2, and the repeated S2 is 1 again. S7 has no source behind it, so it is cut out
  // together with the space before it.
  EXPECT_EQ(answer->answer, "First [1], then and [2]; again [1].");
  ASSERT_EQ(answer->cited.size(), 2u);
  EXPECT_EQ(answer->cited[0].source_id, "S2");
  // The second entry is S1, shown to the reader as 2. Each entry keeps the source label beside the
  // displayed number.
  EXPECT_EQ(answer->cited[1].number, 2u);
  EXPECT_EQ(answer->invalid_citations, std::vector<std::string>{"S7"});
  EXPECT_TRUE(answer->uncited.empty());
  EXPECT_EQ(answer->usage, (TokenUsage{120, 30}));
  EXPECT_TRUE(answer->llm_ms.has_value());
  const auto body = server.requests().at(0).json();
  EXPECT_FLOAT_EQ(body["temperature"].get<float>(), config.llm_temperature);
  EXPECT_EQ(sent_user_message(0), prompt::user_message("咖啡豆怎么保存", found_two().context.text,
                                                       EvidenceStatus::Found, std::nullopt));
}

TEST_F(ChatService, AFailedCallDegradesToTheRetrievalResults) {
  retrieval.push(found_two());
  server.enqueue(FakeLlmReply::error(503, R"({"error":"overloaded"})"));
  auto answer = ask("question");
  // ask itself succeeds although the model call failed. The failure is told through kind and
  // error, so a caller that tests the Result alone would miss it.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, AnswerKind::LlmError);
  EXPECT_TRUE(answer->answer.empty());
  EXPECT_EQ(answer->degrade_reason, "the LLM call failed; degraded to retrieval results");
  ASSERT_TRUE(answer->error);
  EXPECT_TRUE(answer->error->starts_with("Provider error: LLM returned HTTP 503"))
      << *answer->error;
  // Model and time are filled in for a failed call too, because a client had been chosen and a
  // request made. The sources and the uncited list are the same as without a client.
  EXPECT_EQ(answer->llm_model, "main-model");
  EXPECT_TRUE(answer->llm_ms.has_value());
  EXPECT_EQ(answer->uncited, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(answer->sources.size(), 2u);
}

TEST_F(ChatService, StreamsFragmentsInOrderAndChecksTheWholeText) {
  retrieval.push(found_two());
  // Even an insufficient streamed answer gets no whole-document retry.
  server.enqueue(FakeLlmReply::openai_stream({"知识库中", "没有足够依据", " [S1]"}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto answer = ask("question", {.stream_sink = sink});
  ASSERT_TRUE(answer);
  // The sink gets the fragments as the model sent them, with the raw [S1], while the finished
  // answer has [1]. Citations can be checked on the whole text alone, so a reader of the stream
  // sees other marks than the final answer has.
  EXPECT_EQ(drain(sink), (std::vector<std::string>{"知识库中", "没有足够依据", " [S1]"}));
  EXPECT_EQ(answer->answer, "知识库中没有足够依据 [1]");
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().at(0).json()["stream"], true);
}

TEST_F(ChatService, AStreamThatBreaksOffKeepsItsFragmentsAndDegrades) {
  // The client waits at most one second, while the scripted stream takes a three-second delay, so
  // the client gives up after the first fragment and before the second.
  config.llm_timeout_secs = 1;
  retrieval.push(found_two());
  server.enqueue(FakeLlmReply::event_stream(
      {openai_delta_event("Part one"), openai_delta_event(" never")}, std::chrono::seconds(3)));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto answer = ask("question", {.stream_sink = sink});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, AnswerKind::LlmError);
  EXPECT_TRUE(answer->error->starts_with("Provider error: could not read the LLM stream: "))
      << *answer->error;
  EXPECT_EQ(drain(sink), std::vector<std::string>{"Part one"});
  // The part that did arrive stays in the sink and is not copied into the answer, so a half answer
  // is not mistaken for a finished one.
  EXPECT_TRUE(answer->answer.empty());
}

// Adds a view of the service's log to the fixture, because a retry that fails or is dropped leaves
// the outcome as it was and shows in the log.
class SemanticRetry : public ChatService {
 protected:
  SemanticRetry() {
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    // The name has to be the one the service logs under, or nothing reaches log_lines.
    logger = log::module_logger("quillmere::services::chat_service");
    logger->sinks().push_back(sink);
  }
  // Undoes the constructor's push_back, and so relies on no other sink being added in between. It
  // runs before the members are destroyed; otherwise a logger that lives on would write into a
  // stream that is gone.
  ~SemanticRetry() override { logger->sinks().pop_back(); }

  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  std::shared_ptr<spdlog::logger> logger;
};

TEST_F(SemanticRetry, EvidenceFromTheKeywordQueryReplacesTheOutcome) {
  const std::string question = "请问 tomato watering schedule 是什么？";
  retrieval.push(outcome({hit("c1", "d1", 0.95f)}, EvidenceStatus::NoEvidence));
  // The retry differs from the first outcome in chunks, grade, intent and plan, so each check
  // below can tell which of the two was used. Weak evidence is enough for it to win.
  RetrievalOutcome retry =
      outcome({hit("c9", "d9", 0.8f), hit("c8", "d9", 0.85f)}, EvidenceStatus::WeakEvidence,
              QueryIntent::Opinion, "retry plan");
  retrieval.push(retry);
  server.enqueue(FakeLlmReply::openai_text("answer [S1]"));

  auto answer = ask(question, {.limit = 4});
  ASSERT_TRUE(answer) << answer.error().to_string();
  // Call 0 is the pass for the question itself, call 1 the semantic retry.
  ASSERT_EQ(retrieval.calls.size(), 2u);
  const auto call = retrieval.calls[1];
  EXPECT_NE(call.query, question);
  // The keyword query is embedded afresh, and retrieval gets that vector rather than the
  // question's.
  EXPECT_EQ(embedder->asked.back(), std::vector<std::string>{call.query});
  EXPECT_EQ(call.embedding, std::vector<float>{1.0f});
  // The retry pass is told not to retry in its turn, while the caller's limit is carried over.
  EXPECT_FALSE(call.request.allow_retry);
  EXPECT_EQ(call.request.limit, 4u);
  EXPECT_EQ(call.request.mode, domain::RetrievalMode::Hybrid);

  EXPECT_EQ(answer->plan.query, "retry plan");  // the retry's plan picks the model too
  EXPECT_EQ(answer->status, EvidenceStatus::WeakEvidence);
  EXPECT_EQ(answer->sources[0].chunk_id, "c9");
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  EXPECT_NE(
      log_lines.str().find("语义重试命中：" + question + " → " + call.query + "（WeakEvidence）"),
      std::string::npos)
      << log_lines.str();

  // Called directly, the outcome carries the retry query.
  retrieval.push(retry);
  // Null clients are enough, since semantic_retry embeds and retrieves but asks no model for an
  // answer.
  const ChatParts parts{pool, config, retrieval.pass(), nullptr, nullptr, embedder};
  auto kept = services::chat_service::semantic_retry(parts, question, question,
                                                     outcome({}, EvidenceStatus::NoEvidence), {});
  EXPECT_EQ(kept.retried_query, call.query);
}

TEST_F(SemanticRetry, FailuresAndEmptyRetriesLeaveTheOutcome) {
  const std::string question = "Tomato watering schedule?";
  RetrievalOutcome none = outcome({hit("c1", "d1", 0.95f)}, EvidenceStatus::NoEvidence);
  const ChatParts parts{pool, config, retrieval.pass(), nullptr, nullptr, embedder};

  retrieval.push(fail(Error::index("BM25 search failed: gone")));
  // The error is logged and swallowed, and the caller gets back the outcome it passed in,
  // recognised here by its context.
  auto after_error = services::chat_service::semantic_retry(parts, question, question, none, {});
  EXPECT_EQ(after_error.context, none.context);
  EXPECT_NE(log_lines.str().find("语义重试失败（忽略）: Index error: BM25 search failed: gone"),
            std::string::npos)
      << log_lines.str();

  // This retry does bring a hit, but its grade is still NoEvidence, so it does not replace the
  // first outcome. The grade decides, not the number of hits.
  retrieval.push(outcome({hit("c2", "d2", 0.97f)}, EvidenceStatus::NoEvidence));
  EXPECT_EQ(services::chat_service::semantic_retry(parts, question, question, none, {}).context,
            none.context);

  // A keyword query equal to the retrieval query is not retried.
  retrieval.calls.clear();
  // The two queries differ in case and outer spaces alone, and that counts as equal. A second pass
  // would then repeat the first.
  services::chat_service::semantic_retry(parts, "Tomato Watering", "  tomato watering ", none, {});
  EXPECT_TRUE(retrieval.calls.empty());

  const ChatParts broken_parts{
      pool,
      config,
      retrieval.pass(),
      nullptr,
      nullptr,
      std::make_shared<ScriptedEmbedder>(100, Error::provider("embedding failed: x"))};
  // Without a vector for the keywords the retry stops before retrieval. The call list was emptied
  // above, so it still has to be empty here.
  services::chat_service::semantic_retry(broken_parts, question, question, none, {});
  EXPECT_TRUE(retrieval.calls.empty());
}

// The second prompt is built from the stored document, not from a scripted outcome, so these tests
// need real rows in the database.
class WholeDocumentRetry : public ChatService {
 protected:
  // A note of four chunks stored out of text order, one without a start offset.
  WholeDocumentRetry() {
    storage::sqlite::DocumentUpsert doc{.doc_id = "d1",
                                        .source_path = "long.md",
                                        .source_title = "Long note",
                                        .file_mtime_ms = 1700000000000};
    EXPECT_TRUE(storage::sqlite::upsert_document(pool, doc));
    std::vector<storage::sqlite::ChunkInsert> chunks;
    // By start offset the order is k1, k2, k3, k0, with the missing offset first. By chunk_index
    // it would be k0 to k3, so the order of the sources shows which of the two was used.
    const std::optional<int64_t> starts[] = {300, std::nullopt, 100, 200};
    for (int64_t i = 0; i < 4; ++i)
      chunks.push_back({.chunk_id = "k" + std::to_string(i),
                        .doc_id = "d1",
                        .chunk_index = i,
                        .chunk_text = "part " + std::to_string(i),
                        .start_char = starts[i]});
    EXPECT_TRUE(storage::sqlite::replace_chunks(pool, "d1", chunks, true));
  }

  // One source from a document of four chunks, graded Found: there is more to read, which the
  // whole-document retry needs.
  RetrievalOutcome found_in_document() {
    SearchHit best = hit("k0", "d1", 0.3f);
    best.source_path = "long.md";
    return outcome({best}, EvidenceStatus::Found);
  }
};

TEST_F(WholeDocumentRetry, ASecondAnswerFromTheWholeDocumentReplacesAnInsufficientOne) {
  config.context_max_tokens = 0;  // still a budget of 12000 here
  retrieval.push(found_in_document());
  server.enqueue(FakeLlmReply::openai_text("没有足够依据 [S1]", "m", TokenUsage{10, 5}));
  // S4 is k0 and S2 is k2 in the whole-document context, so they become 1 and 2, and S1 and S3
  // stay uncited. With the single source of the first prompt both labels would have been invalid.
  server.enqueue(FakeLlmReply::openai_text("Answer [S4] and [S2].", "m", TokenUsage{20, 7}));
  auto answer = ask("long question");
  ASSERT_TRUE(answer) << answer.error().to_string();
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(answer->answer, "Answer [1] and [2].");
  std::vector<std::string> chunk_order;
  for (const auto& source : answer->sources) chunk_order.push_back(source.chunk_id);
  EXPECT_EQ(chunk_order, (std::vector<std::string>{"k1", "k2", "k3", "k0"}));
  EXPECT_EQ(answer->cited[0].chunk_id, "k0");
  EXPECT_EQ(answer->uncited, (std::vector<std::string>{"S1", "S3"}));
  // Both calls are added up: 10 + 20 tokens in and 5 + 7 out.
  EXPECT_EQ(answer->usage, (TokenUsage{30, 12}));
  EXPECT_EQ(answer->status, EvidenceStatus::Found);
  // The counters still describe the first retrieval with its one hit, although the answer now has
  // four sources.
  EXPECT_EQ(answer->counters.final_count, 1u);
  EXPECT_NE(sent_user_message(1).find("[S4]\n标题：Long note"), std::string::npos);
  EXPECT_EQ(server.requests().at(1).json()["stream"], false);
}

TEST_F(WholeDocumentRetry, TheFirstAnswerStandsWhenTheSecondIsNoBetter) {
  retrieval.push(found_in_document());
  server.enqueue(FakeLlmReply::openai_text("insufficient [S1]", "m", TokenUsage{10, 5}));
  // S3 exists in the whole-document context alone. The second answer is dropped together with its
  // sources, so the first answer keeps the single source its [1] refers to.
  server.enqueue(FakeLlmReply::openai_text("still insufficient [S3]", "m", TokenUsage{20, 7}));
  auto answer = ask("long question");
  ASSERT_TRUE(answer);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(answer->answer, "insufficient [1]");
  EXPECT_EQ(answer->sources.size(), 1u);
  // The second call was paid for although its answer is dropped.
  EXPECT_EQ(answer->usage, (TokenUsage{30, 12}));

  // A failed second call is ignored as well.
  retrieval.push(found_in_document());
  server.enqueue(FakeLlmReply::openai_text("insufficient [S1]", "m", TokenUsage{10, 5}));
  // A failed first call gives LlmError, but a failed second one leaves kind as Answered, because a
  // usable answer is already at hand.
  server.enqueue(FakeLlmReply::error(500, "{}"));
  auto kept = ask("long question");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, AnswerKind::Answered);
  EXPECT_EQ(kept->answer, "insufficient [1]");

  // A document with no more chunks than the outcome has sources gets no second call.
  const size_t before = server.request_count();
  // Four sources against four stored chunks: the document has to hold more chunks than there are
  // sources, and 4 is not more than 4. Just one reply is queued for this case.
  RetrievalOutcome four = found_in_document();
  four =
      outcome({four.hits[0], hit("x1", "d2", 0.4f), hit("x2", "d3", 0.4f), hit("x3", "d4", 0.4f)},
              EvidenceStatus::Found);
  retrieval.push(four);
  server.enqueue(FakeLlmReply::openai_text("insufficient [S1]"));
  ASSERT_TRUE(ask("long question"));
  EXPECT_EQ(server.request_count(), before + 1);
}

}  // namespace
}  // namespace quillmere::chat_testing
