/*
 * Sets up the sample vault and the tools that work on it. The constructor writes the notes first,
 * then indexes them if asked, and builds the tools last.
 */
#include "support/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/engine.hpp"

namespace quillmere::testing {

ToolsFixture::ToolsFixture(mcp::McpSettings settings, Ingested ingested) {
  note(std::string(kGardenNote),
       "---\ntags: [garden]\n---\n# Tomatoes\n\nTomatoes need six hours of sun and deep "
       "watering twice a week. Stake them early.\n");
  note(std::string(kAlphaNote),
       "# Alpha project\n\nThe alpha project ships the offline search feature in March. "
       "Owner: Lin.\n");
  note(std::string(kBooksNote),
       "Reading list: The Pragmatic Programmer, Designing Data-Intensive Applications.\n");

  if (ingested == Ingested::Yes) ingest_separately();
  rebuild_tools(std::move(settings));
}

void ToolsFixture::ingest_separately() const {
  auto engine = connect();
  // A failed ASSERT returns from this function only; the constructor would still go on to build
  // the tools.
  ASSERT_TRUE(engine);
  auto report = engine->ingest({});
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  engine->release_writer();
}

void ToolsFixture::rebuild_tools(mcp::McpSettings settings) {
  settings_ = std::move(settings);
  // The old tools are destroyed before the new ones are constructed; assignment alone would let
  // both exist for a moment.
  tools_.reset();
  tools_ = std::make_unique<mcp::EngineTools>(config(), settings_, audit_log(), usage_ledger());
}

mcp::ToolOutput reply_of(mcp::ToolOutcome outcome) {
  if (!outcome) {
    ADD_FAILURE() << "the tool failed: " << outcome.error().to_string();
    // ADD_FAILURE lets the test continue, so the throw is what stops it.
    throw std::runtime_error(outcome.error().to_string());
  }
  return std::move(*outcome);
}

}  // namespace quillmere::testing
