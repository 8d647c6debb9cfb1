// The health checks of an open knowledge base: each finding is one line with a status, what
// was measured and, when something should be done, a hint for the user. They only read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "error.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/text_index/bm25_index.hpp"
#include "storage/vectors/vector_store.hpp"

namespace quillmere::doctor {

enum class CheckStatus { Ok, Info, Fail };

// "ok", "info", "fail".
const char* to_string(CheckStatus status);

struct DoctorCheck {
  std::string label;
  CheckStatus status = CheckStatus::Ok;
  std::string detail;
  std::optional<std::string> hint;
};

struct DoctorReport {
  std::string index_version;
  std::vector<DoctorCheck> checks;  // in the order the checks ran
  std::size_t failures = 0;         // lines with Fail
  std::size_t infos = 0;            // lines with Info
};

void push_check(std::vector<DoctorCheck>& checks, const char* label, CheckStatus status,
                std::string detail, std::optional<std::string> hint = std::nullopt);

// Runs every check in order. Fails only when the index counts cannot be read; any other
// problem becomes a line.
Result<DoctorReport> run_doctor(const config::Config& config, const storage::sqlite::DbPool& pool,
                                const storage::vectors::VectorStore& vectors,
                                const storage::text_index::Bm25Index& bm25);

// {"index_version", "checks": [{"label", "status", "detail", "hint"}], "failures", "infos"}.
nlohmann::ordered_json to_json(const DoctorReport& report);

}  // namespace quillmere::doctor
