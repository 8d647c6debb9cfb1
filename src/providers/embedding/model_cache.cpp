/*
 * Finds a model's files in a local hub-style cache by matching entry names and then choosing a
 * snapshot inside the entry. The presence checks look at names alone, while `resolve_model_folder`
 * also requires a directory with something usable in it. Listings go through `any_entry`, whose
 * visitor either stops at a match or returns false to collect everything.
 */
#include "providers/embedding/model_cache.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace quillmere::providers::embedding {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "models--";

bool is_cache_entry_name(std::string_view name) {
  return name.size() >= kPrefix.size() && name.starts_with(kPrefix);
}

// The account part is left open, so "models--x--m" matches model "m". The leading "--" in the
// suffix demands a whole name: "models--x--big-m" does not match.
bool names_model(std::string_view name, std::string_view model) {
  const std::string suffix = "--" + std::string(model);
  return is_cache_entry_name(name) && name.size() >= suffix.size() && name.ends_with(suffix);
}

// Calls `visit` with each readable entry's name (lossy UTF-8) until it returns true.
// Returns false when the folder cannot be listed or nothing matched.
template <class Visit>
bool any_entry(const fs::path& dir, Visit visit) {
  // With the error code overload a missing or unreadable folder yields false instead of an
  // exception.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (visit(it->path(), text::utf8::to_valid_lossy(it->path().filename().native()))) return true;
  }
  return false;
}

bool holds_model_files(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "model.onnx", ec) ||
         fs::is_regular_file(folder / "onnx" / "model.onnx", ec);
}

// Tries the revision in refs/main, then the snapshot folders, then the entry itself. Only the last
// step looks for a model file.
std::optional<fs::path> snapshot_of(const fs::path& entry) {
  std::ifstream ref(entry / "refs" / "main");
  std::string revision;
  if (ref && std::getline(ref, revision)) {
    const fs::path named = entry / "snapshots" / std::string(text::trim(revision));
    std::error_code ec;
    // A blank revision would make `named` the snapshots folder itself, which is a directory and
    // would wrongly be accepted.
    if (!text::is_blank(revision) && fs::is_directory(named, ec)) return named;
  }
  std::vector<fs::path> snapshots;
  any_entry(entry / "snapshots", [&](const fs::path& path, const std::string&) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) snapshots.push_back(path);
    return false;
  });
  // Directory listings come in no fixed order; taking the smallest path makes the choice
  // repeatable.
  if (!snapshots.empty()) return *std::min_element(snapshots.begin(), snapshots.end());
  if (holds_model_files(entry)) return entry;
  return std::nullopt;
}

}  // namespace

std::string hub_cache_entry_name(std::string_view model) {
  return fmt::format("{}{}--{}", kPrefix, kHubAccount, model);
}

bool model_cache_present(const fs::path& dir, std::string_view model) {
  return any_entry(
      dir, [&](const fs::path&, const std::string& name) { return names_model(name, model); });
}

bool has_model_cache(const fs::path& dir) {
  return any_entry(
      dir, [](const fs::path&, const std::string& name) { return is_cache_entry_name(name); });
}

Result<fs::path> resolve_model_folder(const fs::path& cache_dir, std::string_view model) {
  const std::string preferred = hub_cache_entry_name(model);
  std::vector<fs::path> entries;
  any_entry(cache_dir, [&](const fs::path& path, const std::string& name) {
    std::error_code ec;
    if (names_model(name, model) && fs::is_directory(path, ec)) entries.push_back(path);
    return false;
  });
  // The preferred name sorts first and the rest follow in path order, so the result does not
  // depend on the listing order.
  std::sort(entries.begin(), entries.end(), [&](const fs::path& a, const fs::path& b) {
    const bool a_preferred = a.filename() == preferred, b_preferred = b.filename() == preferred;
    return a_preferred != b_preferred ? a_preferred : a < b;
  });
  if (entries.empty()) {
    return fail(
        Error::provider(fmt::format("no folder {} in {}", preferred, display_path(cache_dir))));
  }
  // An entry without a snapshot is passed over, so a later match can still serve the model.
  for (const fs::path& entry : entries) {
    if (auto snapshot = snapshot_of(entry)) return *snapshot;
  }
  return fail(Error::provider(fmt::format(
      "{} holds no snapshot with the model files (snapshots/<revision>/ with model.onnx or "
      "onnx/model.onnx and tokenizer.json, vocab.txt or sentencepiece.bpe.model)",
      display_path(entries.front()))));
}

}  // namespace quillmere::providers::embedding
