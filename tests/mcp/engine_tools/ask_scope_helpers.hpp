// Small helpers of the ask and scope tool tests.
#pragma once

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/backend.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::testing {

// A question with everything else left as the protocol core's defaults, checked as the tool
// call checks it.
inline mcp::AskKbArgs ask_args(std::string question,
                               std::optional<std::string> lang = std::nullopt) {
  mcp::AskKbArgs args;
  args.question = std::move(question);
  args.options.lang = std::move(lang);
  EXPECT_TRUE(engine::check_ask(args, engine::Lenience::Adjust));
  return args;
}

// The usage ledger's lines as JSON; none when the file does not exist.
inline std::vector<nlohmann::json> ledger_lines(const std::filesystem::path& ledger) {
  std::vector<nlohmann::json> lines;
  if (!std::filesystem::exists(ledger)) return lines;
  std::istringstream content(read_file(ledger));
  for (std::string line; std::getline(content, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace quillmere::testing
