// The whole road of a question on real stores: the fixture knowledge base (SQLite, vector
// table, text index), the generated embedding model, the real retrieval pass and the
// language-model client over HTTP to the fake service.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "config/config.hpp"
#include "providers/embedding/local_provider.hpp"
#include "providers/llm/client.hpp"
#include "retrieval/query_terms.hpp"
#include "retrieval/two_hop/second_hop.hpp"
#include "services/chat_service/chat_service.hpp"
#include "storage/sqlite/documents.hpp"
#include "support/fake_llm_server.hpp"
#include "support/fixture_kb.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::chat_testing {
namespace {

using quillmere::testing::FakeLlmReply;
using quillmere::testing::FixtureKb;
using quillmere::testing::FixtureNote;
using retrieval::EvidenceStatus;
using services::chat_service::AnswerKind;
using services::chat_service::AskOptions;
using services::chat_service::ChatAnswer;
using services::chat_service::ChatParts;

// The real embedding model, with a record of every list of texts it was asked to embed.
class RecordingEmbedder final : public providers::EmbeddingProvider {
 public:
  // Passed to the service in place of the plain model, so a test can count the embedding calls the
  // service makes and read their texts.
  explicit RecordingEmbedder(providers::EmbeddingProviderPtr model) : model_(std::move(model)) {}
  std::string_view model_name() const override { return model_->model_name(); }
  size_t dim() const override { return model_->dim(); }
  Result<std::vector<providers::Embedding>> embed(
      const std::vector<std::string>& texts) const override {
    // The lock also covers the call to the model, so parallel calls run one after another. The
    // texts are noted first, which means a call that fails is recorded too.
    std::lock_guard lock(mutex_);
    asked_.push_back(texts);
    return model_->embed(texts);
  }
  // Returns a copy made under the lock, so a test can go through it while embed may still add
  // entries.
  std::vector<std::vector<std::string>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  providers::EmbeddingProviderPtr model_;
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::string>> asked_;
};

// No root is taken, and the thresholds a test derives from this are compared with the store's
// distances in the same squared form. The loop runs over the length of a, so b must be at least as
// long.
float squared_distance(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first note has three chunks so that the whole-note retry has something to add. There are
    // five chunks in total, which makes a label such as S9 invalid in any answer.
    const FixtureNote notes[] = {
        {.path = "garden/tomatoes.md",
         .title = "番茄种植",
         .chunks = {"番茄每周浇水两次，夏天最好在早晨浇水，避免叶子沾水。",
                    "番茄需要充足的阳光和结实的支架。", "番茄的果实转红后再采摘，味道最好。"}},
        {.path = "cooking/noodles.md",
         .title = "手擀面",
         .chunks = {"面粉加水揉成面团，醒面半小时后擀薄切条。"}},
        {.path = "en/rust.md",
         .title = "Rust notes",
         .chunks = {"The borrow checker makes sure references never outlive the data."}},
    };
    for (const FixtureNote& note : notes)
      for (std::string& id : kb.add_note(note)) chunk_ids.push_back(std::move(id));
    config().name_match_enabled = false;  // evidence comes from the recall values alone
    // Wide starting bounds. Tests that need weak or missing evidence lower them before they ask.
    config().evidence_vector_strong_max = 4.0f;
    config().evidence_vector_weak_max = 4.0f;
    config().llm_base_url = server.base_url() + "/v1";
    config().llm_model = "main-model";
    config().llm_api_key = "sk-test";
    embedder = std::make_shared<RecordingEmbedder>(
        providers::embedding::LocalEmbeddingProvider::from_config(config()).value());
  }

  // A reference to the knowledge base's own settings, so a change made by a test reaches both
  // retrieval and the service on the next call.
  config::Config& config() { return kb.config(); }

  Result<ChatAnswer> ask(std::string_view question, const AskOptions& options = {},
                         bool with_model = true) {
    providers::LlmProviderPtr main_llm;
    if (with_model) main_llm = providers::llm::LlmClient::from_config(config()).value();
    // The client and the retrieval pass are built anew for each question, after the test's changes
    // to the settings. The null pointer means no fast client, so the main model gets questions of
    // every intent.
    const ChatParts parts{kb.pool(), config(), retrieval::two_hop::retrieval_pass(kb.sources()),
                          main_llm,  nullptr,  embedder};
    // The question is embedded through the knowledge base and not through embedder, so asked()
    // lists just the texts the service embedded on its own.
    const std::vector<float> embedding = kb.embed(question);
    return services::chat_service::ask(parts, question, embedding, options);
  }

  // The first candidate of the question's own retrieval.
  retrieval::SearchHit best_candidate(std::string_view question) {
    // Retries are off so that the distance and score belong to the question as asked, not to a
    // reworded query.
    retrieval::RetrievalRequest request;
    request.allow_retry = false;
    auto outcome = kb.retrieve(question, request);
    EXPECT_TRUE(outcome && !outcome->candidates.empty());
    return outcome->candidates.at(0);
  }

  quillmere::testing::TempDir dir;
  FixtureKb kb{dir.path()};
  quillmere::testing::FakeLlmServer server;
  std::shared_ptr<RecordingEmbedder> embedder;
  std::vector<std::string> chunk_ids;  // of every note
};

TEST_F(EndToEnd, AnswersFromTheNotesWithCheckedCitationsAndStreamsTheText) {
  server.enqueue(FakeLlmReply::openai_stream({"每周浇水两次", " [S1]", "，早晨浇 [S9]。"}));
  auto sink = std::make_shared<async::Channel<std::string>>();
  auto answer = ask("番茄多久浇一次水", {.stream_sink = sink});
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  // The invalid S9 goes together with the space before it, so the full stop follows the word
  // directly. The streamed fragments still contain it.
  EXPECT_EQ(answer->answer, "每周浇水两次 [1]，早晨浇。");
  EXPECT_EQ(answer->invalid_citations, std::vector<std::string>{"S9"});
  ASSERT_FALSE(answer->sources.empty());
  EXPECT_EQ(answer->sources[0].source_path, "garden/tomatoes.md");
  EXPECT_EQ(answer->cited.at(0).chunk_id, answer->sources[0].chunk_id);

  std::vector<std::string> fragments;
  while (auto fragment = sink->try_receive()) fragments.push_back(*fragment);
  EXPECT_EQ(fragments, (std::vector<std::string>{"每周浇水两次", " [S1]", "，早晨浇 [S9]。"}));
  const std::string user = server.requests().at(0).json()["messages"][1]["content"];
  EXPECT_NE(user.find("番茄每周浇水两次"), std::string::npos);
}

TEST_F(EndToEnd, RefusesWithoutEvidenceAndAnswersWithSourcesWithoutAModel) {
  config().auto_retry_enabled = false;
  // The strong vector bound is still 4 from SetUp, so this refusal rests on the weak bounds being
  // decisive.
  config().evidence_vector_weak_max = 0.0f;  // nothing is close enough
  config().evidence_bm25_weak_min = 1e9f;
  auto refused = ask("番茄多久浇一次水", {.lang = "en"});
  ASSERT_TRUE(refused) << refused.error().to_string();
  EXPECT_EQ(refused->kind, AnswerKind::Refused);
  EXPECT_EQ(refused->answer,
            "I couldn't find enough evidence in your knowledge base to answer this question.");
  EXPECT_EQ(server.request_count(), 0u);

  // The BM25 bound stays out of reach from above, so the vector distance alone brings the evidence
  // back.
  config().evidence_vector_weak_max = 2.0f;
  config().evidence_vector_strong_max = 2.0f;
  auto recalled = ask("番茄多久浇一次水", {}, false);
  ASSERT_TRUE(recalled);
  EXPECT_EQ(recalled->kind, AnswerKind::RetrievalOnly);
  EXPECT_FALSE(recalled->sources.empty());
  EXPECT_NE(recalled->context.find("[S1]"), std::string::npos);
  EXPECT_EQ(recalled->uncited.size(), recalled->sources.size());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(EndToEnd, WeakEvidenceTakesASecondHopOfFollowUpQueries) {
  const std::string question = "番茄浇水以及番茄采摘";
  // Measured before the bounds are changed, because the band below is built from this candidate's
  // own values.
  const retrieval::SearchHit best = best_candidate(question);
  ASSERT_TRUE(best.vector_distance && best.bm25_score);
  // Exactly the weak band: a weak distance with a weak BM25 score, nothing strong.
  config().evidence_vector_strong_max = 0.0f;
  // The weak bounds equal the measured distance and score, so the candidate sits exactly on both
  // and counts as weak because the limits are inclusive.
  config().evidence_vector_weak_max = *best.vector_distance;
  config().evidence_bm25_strong_min = 1e9f;
  config().evidence_bm25_weak_min = *best.bm25_score;
  server.enqueue(FakeLlmReply::openai_text("答案 [S1]"));

  auto answer = ask(question);
  ASSERT_TRUE(answer) << answer.error().to_string();
  const auto asked = embedder->asked();
  ASSERT_EQ(asked.size(), 1u);  // one embedding call for all follow-up queries
  EXPECT_FALSE(asked[0].empty());
  EXPECT_LE(asked[0].size(), config().two_hop_max_extra);
  EXPECT_EQ(answer->counters.dropped_by_filter, 0u);  // the rebuilt outcome's counters
  EXPECT_GE(answer->counters.after_filter, 1u);
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
}

TEST_F(EndToEnd, NoEvidenceRetriesWithTheEmbeddedKeywords) {
  const std::string question = "请问一下番茄浇水的事情是什么呢？";
  const std::optional<std::string> keywords = retrieval::keyword_retry_query(question);
  // The test depends on this question having a keyword form, so it stops here if there is none.
  ASSERT_TRUE(keywords);
  // Closest stored chunk to the question and to its keywords.
  auto rows = storage::sqlite::chunks_by_ids(kb.pool(), chunk_ids);
  ASSERT_TRUE(rows);
  const std::vector<float> question_vector = kb.embed(question);
  const std::vector<float> keyword_vector = kb.embed(*keywords);
  float question_distance = 1e9f, keyword_distance = 1e9f;
  for (const auto& row : *rows) {
    question_distance =
        std::min(question_distance, squared_distance(question_vector, *row.embedding));
    keyword_distance = std::min(keyword_distance, squared_distance(keyword_vector, *row.embedding));
  }
  // The threshold below can separate the two queries only if the keywords lie closer to a chunk
  // than the full question does.
  ASSERT_LT(keyword_distance, question_distance);
  config().evidence_bm25_strong_min = 1e9f;  // the keyword auto-retry finds nothing
  config().evidence_bm25_weak_min = 1e9f;
  // Halfway between the two distances: with 0.6 for the keywords and 1.0 for the question it would
  // be 0.8, so the question finds nothing and the keywords do. Both bounds are the same, so what
  // passes is Found and not weak.
  config().evidence_vector_strong_max = (keyword_distance + question_distance) / 2;
  config().evidence_vector_weak_max = config().evidence_vector_strong_max;
  server.enqueue(FakeLlmReply::openai_text("每周两次 [S1]"));

  auto answer = ask(question);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->kind, AnswerKind::Answered);
  EXPECT_EQ(answer->status, EvidenceStatus::Found);
  const auto asked = embedder->asked();
  // The semantic retry embeds last, and its call holds a single text, the keyword query.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().size(), 1u);
  EXPECT_EQ(answer->plan.query, asked.back()[0]);  // the retry query's plan
}

TEST_F(EndToEnd, AnInsufficientAnswerIsRetriedWithTheWholeNote) {
  // With this on, a short note could be in the first prompt in full. Together with the limit of
  // one, it leaves the first answer one chunk out of three, so a second call has more to offer.
  config().short_doc_expand = false;
  server.enqueue(FakeLlmReply::openai_text("知识库中没有足够依据 [S1]"));
  server.enqueue(FakeLlmReply::openai_text("每周浇水两次 [S1]，转红后采摘 [S3]。"));
  auto answer = ask("番茄多久浇一次水", {.limit = 1});
  ASSERT_TRUE(answer) << answer.error().to_string();
  ASSERT_EQ(server.request_count(), 2u);
  // S1 and S3 are the first and third chunks of the note, numbered 1 and 2 as they appear. All
  // three chunks are listed as sources, though the second is not cited.
  EXPECT_EQ(answer->answer, "每周浇水两次 [1]，转红后采摘 [2]。");
  ASSERT_EQ(answer->sources.size(), 3u);
  for (const auto& source : answer->sources) EXPECT_EQ(source.source_path, "garden/tomatoes.md");
  const std::string second = server.requests().at(1).json()["messages"][1]["content"];
  // These words stand in the third chunk alone, so finding them shows that the second prompt goes
  // up to the end of the note.
  EXPECT_NE(second.find("果实转红"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::chat_testing
