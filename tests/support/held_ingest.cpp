/*
 * Two promises pass control between the test and the ingest thread: the constructor returns once
 * the first progress report arrives, and that report blocks until release fulfils the other.
 */
#include "support/held_ingest.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quillmere::testing {

HeldIngest::HeldIngest(engine::EnginePtr engine) {
  std::promise<void> started;
  auto started_future = started.get_future();
  thread_ = std::jthread([target = std::move(engine), started = std::move(started),
                          proceed = proceed_.get_future()]() mutable {
    bool first = true;
    auto report = target->ingest([&](engine::IngestProgress) {
      // Later reports pass straight through, since a promise can be fulfilled only once.
      if (!std::exchange(first, false)) return;
      started.set_value();
      proceed.wait();
    });
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
  });
  started_future.wait();
}

HeldIngest::~HeldIngest() {
  release();
}

void HeldIngest::release() {
  if (std::exchange(released_, true)) return;
  proceed_.set_value();
  thread_.join();
}

}  // namespace quillmere::testing
