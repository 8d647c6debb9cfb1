// Search through the engine on an ingested fixture vault.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "support/engine_folder.hpp"

namespace quillmere::engine {
namespace {

bool finds(const retrieval::RetrievalOutcome& outcome, std::string_view path) {
  return std::any_of(outcome.candidates.begin(), outcome.candidates.end(),
                     [&](const retrieval::SearchHit& hit) { return hit.source_path == path; });
}

class EngineSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write_sample_vault();
    engine = folder.connect();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->ingest({}).has_value());
  }

  retrieval::RetrievalOutcome search(std::string_view query,
                                     domain::Collection view = domain::Collection::All) {
    retrieval::RetrievalRequest request;
    request.view = view;
    auto outcome = engine->search(query, request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    return outcome.value_or(retrieval::RetrievalOutcome{});
  }

  testing::EngineFolder folder;
  EnginePtr engine;
};

TEST_F(EngineSearch, FindsNotesAndHonoursTheirLifecycle) {
  EXPECT_TRUE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
  search("");  // an empty query is embedded and searched like any other

  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Archive).has_value());
  EXPECT_FALSE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
  EXPECT_TRUE(
      finds(search("Tomatoes need six hours of sun", domain::Collection::ArchiveLib), "garden.md"));
  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Forget).has_value());
  EXPECT_FALSE(
      finds(search("Tomatoes need six hours of sun", domain::Collection::ArchiveLib), "garden.md"));

  // Restored after a reindex stripped its vectors: searchable again.
  ASSERT_TRUE(engine->reindex({}).has_value());
  ASSERT_TRUE(engine->set_lifecycle("garden.md", LifecycleAction::Restore).has_value());
  EXPECT_TRUE(finds(search("Tomatoes need six hours of sun"), "garden.md"));
}

TEST_F(EngineSearch, ReadOnlyEngineSearchesAndReleasedOneSaysRebuilding) {
  auto reader = folder.open_read_only();
  ASSERT_TRUE(reader);
  retrieval::RetrievalRequest request;
  auto outcome = reader->search("alpha project offline search", request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(finds(*outcome, "projects/alpha.md"));

  engine->release_writer();
  auto released = engine->search("alpha", request);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message(), kRebuildingMessage);
}

}  // namespace
}  // namespace quillmere::engine
