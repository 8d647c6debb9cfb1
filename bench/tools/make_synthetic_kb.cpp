// Writes a synthetic knowledge base that the engine, the desktop and the agent server can
// open: the data folder's three stores, the vault with the notes' files and, when asked, a
// home folder whose config.json points at them. See --help.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config_store/build_config.hpp"
#include "config_store/memory_credential_store.hpp"
#include "config_store/paths.hpp"
#include "config_store/settings_file.hpp"
#include "engine/engine.hpp"
#include "providers/embedding/local_provider.hpp"
#include "providers/embedding/model_cache.hpp"
#include "support/synthetic_kb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

// Printed verbatim by --help through std::fputs, so a percent sign in it needs no escaping. The
// option defaults written here repeat those in Args and in main by hand; change them together.
constexpr const char* kUsage = R"(usage:
  make_synthetic_kb --home HOME --models MODEL_CACHE [options]
  make_synthetic_kb --data DATA_DIR [options]

Writes a knowledge base of generated Chinese notes, indexed as an ingest would leave it:
  DATA_DIR/rag.sqlite      metadata database (documents and chunks, all indexed)
  DATA_DIR/vectors         vector table (512 dimensions, bag-of-words vectors; its IVF-PQ
                           index once it holds VECTOR_INDEX_MIN_ROWS = 65536 rows or more)
  DATA_DIR/text_index      full-text index
  VAULT/notes/NN/note-N.md the notes' files (size and time as stored, so an ingest skips them)

With --home it also writes HOME/config.json (onboarding done, the vault, the data folder as
data_dir_override when it is not HOME/data, the generated model's name and dimension) and
links every "models--*" entry of MODEL_CACHE into DATA_DIR/models, where the engine looks
for its models. The agent server then serves the base with
  QUILLMERE_HOME=HOME quillmere-desktop mcp
and the engine opens it read-only as a check; HOME/.complete is written last, once that
check passed, so a base without it is unfinished.

options:
  --home HOME          home folder to write config.json into (needs --models)
  --models DIR         model cache holding models--BAAI--bge-small-zh-v1.5 of 512 dimensions
                       (the build's test-models folder)
  --data DIR           data folder (default HOME/data)
  --vault DIR          vault folder (default HOME/vault, or DATA_DIR/../vault without --home)
  --chunks N           number of chunks (default 10000)
  --seed S             generator seed (default 1); the same seed and count give the same base
  --no-note-files      create the vault folder but write no note files
  --no-vector-index    never build the vector table's approximate index
  --model-vectors      embed every chunk with the generated model of --models instead of the
                       bag-of-words vectors, so that a server's questions find their notes
                       (slow: the model embeds a few hundred chunks a second)
  --force              remove the data folder's stores and the vault's notes/ folder first
  --help               this text

example (100k chunks, about two minutes on an idle machine):
  build/bench/make_synthetic_kb --home /tmp/kb100k --models build/test-models --chunks 100000
)";

// An empty optional means the flag was not given, which main needs to know: it derives the data
// and vault folders from the home folder, or from the data folder's parent when there is no home.
struct Args {
  std::optional<fs::path> home, models, data, vault;
  size_t chunks = 10'000;
  uint32_t seed = 1;
  bool note_files = true;
  bool vector_index = true;
  bool model_vectors = false;
  bool force = false;
};

// Exits with status 2 for a bad command line, where must() exits with 1 for work that failed.
// Being noreturn, it lets parse_count end without a return value.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "make_synthetic_kb: %s\n(run with --help for the usage)\n", message.c_str());
  std::exit(2);
}

// Returns the value only when the whole text is a number within min and max, both inclusive. Empty
// text and numbers too large for the type make std::stoull throw; the empty handler drops the
// exception so that these cases reach the same usage error as the rest.
uint64_t parse_count(std::string_view flag, const std::string& value, uint64_t min, uint64_t max) {
  try {
    size_t used = 0;
    unsigned long long parsed = std::stoull(value, &used);
    // std::stoull stops at the first character that is not a digit, so "12abc" parses as 12 with
    // used == 2 and fails against the size of 5. It also accepts a minus sign and wraps around:
    // "-18446744073709551615" becomes 1, which would pass the range test, hence the search for
    // '-'.
    if (used == value.size() && parsed >= min && parsed <= max &&
        value.find('-') == std::string::npos)
      return parsed;
  } catch (const std::exception&) {
  }
  usage_error(
      fmt::format("{} needs a whole number from {} to {}, not \"{}\"", flag, min, max, value));
}

// Reads the flags from left to right, so a repeated flag keeps its last value. It returns only
// combinations main can work with: a home or a data folder is present, and a home comes with a
// model cache.
Args parse_args(int argc, char** argv) {
  Args args;
  std::vector<std::string> list(argv + 1, argv + argc);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& flag = list[i];
    // Takes the next argument whatever it looks like and moves the loop's index past it, so it is
    // not read as a flag. The list never changes size here, so the returned reference and `flag`
    // both stay valid.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= list.size()) usage_error(flag + " needs a value");
      return list[++i];
    };
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (flag == "--home") {
      args.home = fs::path(value());
    } else if (flag == "--models") {
      args.models = fs::path(value());
    } else if (flag == "--data") {
      args.data = fs::path(value());
    } else if (flag == "--vault") {
      args.vault = fs::path(value());
    } else if (flag == "--chunks") {
      args.chunks = parse_count(flag, value(), 1, 100'000'000);
    } else if (flag == "--seed") {
      // The upper limit of UINT32_MAX makes the narrowing cast lossless.
      args.seed = static_cast<uint32_t>(parse_count(flag, value(), 0, UINT32_MAX));
    } else if (flag == "--no-note-files") {
      args.note_files = false;
    } else if (flag == "--no-vector-index") {
      args.vector_index = false;
    } else if (flag == "--model-vectors") {
      args.model_vectors = true;
    } else if (flag == "--force") {
      args.force = true;
    } else {
      usage_error("unknown argument \"" + flag + "\"");
    }
  }
  // main dereferences args.data when there is no home, and args.models whenever there is one,
  // without testing them again; these two checks are what allows that.
  if (!args.home && !args.data) usage_error("give --home or --data");
  if (args.home && !args.models) usage_error("--home needs --models (the model cache folder)");
  return args;
}

// Unwraps a result or ends the program with status 1, printing `what` as the step that failed. For
// Result<void> the return statement is compiled out, so the same helper serves steps that yield no
// value.
template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) {
    std::fprintf(stderr, "make_synthetic_kb: %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), result.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

Result<void> check(std::error_code ec, const fs::path& path) {
  if (ec) return fail(Error::io(path, ec));
  return {};
}

// Refuses to add to existing stores unless --force, which removes just what this program
// writes.
Result<void> clear_or_refuse(const config::Config& config, bool force) {
  // Only the notes folder inside the vault is listed, so other files in an existing vault are
  // neither a reason to refuse nor removed.
  const fs::path stores[] = {config.sqlite_path, config.vector_table_path, config.text_index_path,
                             config.vault_path / "notes"};
  for (const fs::path& store : stores) {
    std::error_code ec;
    if (!fs::exists(store, ec)) continue;
    // `force` is the same for every store, so a run without it returns at the first one found and
    // has deleted nothing by then.
    if (!force) {
      return fail(Error::config(fmt::format(
          "{} already exists; remove it or run again with --force", display_path(store))));
    }
    fs::remove_all(store, ec);
    if (auto removed = check(ec, store); !removed) return removed;
    // SQLite keeps its write-ahead log and shared memory beside the database, as in
    // rag.sqlite-wal. A log left behind could be taken for part of the new database of the same
    // name. For the other stores these names normally don't exist, and removing a missing file is
    // no error.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::remove(fs::path(store.string() + suffix), ec);
    }
  }
  return {};
}

// Links the cache's model entries into the data folder's model folder.
Result<void> link_models(const fs::path& cache, const fs::path& model_dir) {
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (auto made = check(ec, model_dir); !made) return made;
  // A relative symlink target is resolved from the folder holding the link, not from the working
  // directory, so the cache path has to be absolute before links are made from it.
  const fs::path source = fs::absolute(cache, ec);
  for (const auto& entry : fs::directory_iterator(source, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("models--")) continue;
    const fs::path link = model_dir / name;
    // Replaces a link left by an earlier run; removing a symlink leaves the cache entry it points
    // to alone. If something could not be removed, creating the link fails next and reports it.
    fs::remove(link, ec);
    fs::create_directory_symlink(entry.path(), link, ec);
    if (auto linked = check(ec, link); !linked) return linked;
  }
  // When the cache folder cannot be opened the loop body never runs, and `ec` still holds that
  // error here.
  return check(ec, source);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);

  config_store::UserSettings settings;
  // With --data /x/kb/data and no home, the root is /x/kb and the vault defaults to /x/kb/vault.
  const fs::path root =
      args.home ? fs::absolute(*args.home) : fs::absolute(*args.data).parent_path();
  config_store::AppPaths paths = config_store::AppPaths::from_root(root);
  // The override is stored only when the data folder differs from the root's default, so
  // config.json carries none for the usual layout.
  if (args.data && fs::absolute(*args.data) != paths.data_dir) {
    settings.data_dir_override = fs::absolute(*args.data).string();
  }
  settings.onboarding_done = true;
  settings.vault_path = fs::absolute(args.vault.value_or(root / "vault")).string();
  settings.embedding_dim = bench::kSyntheticDim;
  // Has to follow the override above: the store locations and the model folder used below come
  // from these resolved paths.
  paths = config_store::resolve_paths(settings, paths);
  // Tested before clear_or_refuse, so that a wrong --models folder ends the run while existing
  // stores are still in place, even with --force.
  if (args.home &&
      !providers::embedding::model_cache_present(*args.models, settings.embedding_model)) {
    usage_error(fmt::format("{} holds no {} (give the build's test-models folder)",
                            args.models->string(),
                            providers::embedding::hub_cache_entry_name(settings.embedding_model)));
  }
  const config::Config config = bench::synthetic_kb_config(paths, settings.vault_path);
  must(clear_or_refuse(config, args.force), "prepare the data folder");
  if (args.home) {
    std::error_code ec;
    // The marker goes before anything is written, so a run that stops halfway does not leave an
    // earlier run's marker on an unfinished base.
    fs::remove(paths.config_dir / ".complete", ec);
  }

  std::fprintf(stderr, "writing %zu chunks into %s (vault %s)\n", args.chunks,
               config.sqlite_path.parent_path().c_str(), config.vault_path.c_str());
  const bench::SyntheticCorpus corpus;
  bench::SyntheticKbOptions::Embedder embed;
  if (args.model_vectors) {
    if (!args.models) usage_error("--model-vectors needs --models (the model cache folder)");
    // The data folder's model links are made only after the base is written, and only with --home,
    // so the model is loaded straight from the --models cache through a copy. `config` itself
    // stays as it was for the stores.
    config::Config model_config = config;
    model_config.model_cache_dir = *args.models;
    std::shared_ptr<providers::embedding::LocalEmbeddingProvider> model =
        must(providers::embedding::LocalEmbeddingProvider::from_config(model_config),
             "load the embedding model");
    // Capturing the shared pointer by value keeps the model loaded for as long as the callback
    // exists.
    embed = [model](const std::vector<std::string>& texts) { return model->embed(texts); };
  }
  const auto report = must(
      bench::write_synthetic_kb(config, corpus,
                                {.chunks = args.chunks,
                                 .seed = args.seed,
                                 .write_note_files = args.note_files,
                                 .build_vector_index = args.vector_index,
                                 .embed = embed,
                                 .progress =
                                     [](std::string_view line) {
                                       // A string_view need not end in a null character, so its
                                       // length is passed along as the precision.
                                       std::fprintf(stderr, "  %.*s\n",
                                                    static_cast<int>(line.size()), line.data());
                                     }}),
      "write the knowledge base");
  std::fprintf(stderr,
               "%zu notes, %zu chunks in %.1f s (generate %.1f, embed %.1f, metadata %.1f, text "
               "index %.1f, vectors %.1f, files %.1f, vector index %.1f)\n",
               report.notes, report.chunks, report.total_seconds, report.generate_seconds,
               report.embed_seconds, report.metadata_seconds, report.text_index_seconds,
               report.vector_seconds, report.files_seconds, report.vector_index_seconds);

  if (args.home) {
    // Linked before the engine is opened, since it looks for its models in this folder.
    must(link_models(*args.models, paths.model_dir), "link the models");
    must(config_store::save_settings(settings, paths), "write config.json");
    config_store::MemoryCredentialStore no_credentials;
    auto built = must(config_store::build_config(settings, paths, no_credentials),
                      "read the written configuration back");
    // A check on the finished base: if opening it or reading its status fails, must() exits before
    // the marker is written.
    auto engine = must(engine::Engine::open_read_only(std::move(built)), "open the engine");
    auto status = must(engine->status(), "read the engine's status");
    std::fprintf(stderr, "engine opened read-only: %lld documents, %lld chunks, %lld indexed\n",
                 static_cast<long long>(status.documents), static_cast<long long>(status.chunks),
                 static_cast<long long>(status.indexed));
    std::ofstream(paths.config_dir / ".complete") << fmt::format(
        "{} notes, {} chunks in {:.1f} s\n", report.notes, report.chunks, report.total_seconds);
    // Progress and summaries go to stderr, so in a normal run this line is all that main prints to
    // stdout and a script can capture it as a variable assignment.
    std::printf("QUILLMERE_HOME=%s\n", paths.config_dir.c_str());
  }
  return 0;
}
