/*
 * Gives benchmarks their surroundings: settings from the environment, the machine's load, and a
 * temporary folder that lives as long as its object. A generated vault fills such a folder with
 * note files and points a configuration at it.
 */
#include "support/scratch_vault.hpp"

#include <fstream>

#include <stdlib.h>

namespace quillmere::bench {

size_t env_size(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  // A set value that does not start with a number gives 0, not the fallback.
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside the buffer, so afterwards `pattern` holds the real folder
  // name.
  if (!::mkdtemp(pattern.data())) {
    std::perror("cannot create a scratch folder");
    std::exit(1);
  }
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports failure without a filesystem exception, which must not leave a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

GeneratedVault::GeneratedVault(std::string_view prefix, size_t count, size_t paragraphs)
    : dir(prefix) {
  config.vault_path = dir / "vault";
  config.sqlite_path = dir / "data" / "rag.sqlite";
  config.vector_table_path = dir / "data" / "vectors";
  config.text_index_path = dir / "data" / "text_index";
  config.model_cache_dir = QUILLMERE_TEST_MODELS_DIR;
  notes = testing::generate_vault(count, paragraphs);
  for (const auto& note : notes) write_file(config.vault_path / note.rel_path, note.text);
}

}  // namespace quillmere::bench
