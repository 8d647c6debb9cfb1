/*
 * Checks how a model is found in a cache folder laid out like the Hugging Face hub cache. The
 * presence checks go by entry names alone, while resolve_model_folder looks inside an entry for
 * the folder that holds the model files. An entry can therefore count as present and still fail to
 * resolve.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "providers/embedding/model_cache.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::providers::embedding {
namespace {
namespace fs = std::filesystem;

TEST(ModelCache, EntryNamesDecidePresence) {
  struct Case {
    const char* entry;
    const char* model;
    bool present;
    bool any_cache;
  };
  // An entry belongs to a model if it starts with "models--" and ends with "--" plus the model
  // name, case included. In "models--bge-m3" both parts share the same two dashes.
  for (const auto& c : {
           Case{"models--BAAI--bge-small-zh-v1.5", "bge-small-zh-v1.5", true, true},
           Case{"models--other--bge-m3", "bge-m3", true, true},
           Case{"models--bge-m3", "bge-m3", true, true},  // prefix and suffix overlap
           Case{"models--BAAI--bge-small-zh-v1.5", "bge-large-zh-v1.5", false, true},
           Case{"models--", "bge-m3", false, true},
           Case{"models-BAAI--bge-m3", "bge-m3", false, false},
           Case{"models--BAAI--BGE-M3", "bge-m3", false, true},
       }) {
    // A new folder for each case keeps an earlier entry from satisfying a later check.
    testing::TempDir dir;
    fs::create_directories(dir / c.entry);
    EXPECT_EQ(model_cache_present(dir.path(), c.model), c.present) << c.entry << " " << c.model;
    EXPECT_EQ(has_model_cache(dir.path()), c.any_cache) << c.entry;
  }
}

TEST(ModelCache, MissingFoldersAndFileEntries) {
  testing::TempDir dir;
  EXPECT_FALSE(model_cache_present(dir / "absent", "bge-m3"));
  EXPECT_FALSE(has_model_cache(dir / "absent"));
  // The entry's type is not looked at, so a plain file with a matching name counts as present.
  testing::write_file(dir / "models--x--bge-m3", "not a folder");
  EXPECT_TRUE(model_cache_present(dir.path(), "bge-m3"));
  EXPECT_TRUE(has_model_cache(dir.path()));
  EXPECT_EQ(hub_cache_entry_name("bge-m3"), "models--BAAI--bge-m3");
}

TEST(ModelCache, ResolvesTheSnapshotThatRefsMainNames) {
  testing::TempDir dir;
  const fs::path entry = dir / "models--BAAI--bge-m3";
  fs::create_directories(entry / "snapshots" / "aaa");
  fs::create_directories(entry / "snapshots" / "bbb");
  // The line break after the revision must be stripped, or the name would not match the folder
  // bbb.
  testing::write_file(entry / "refs" / "main", "bbb\n");
  EXPECT_EQ(resolve_model_folder(dir.path(), "bge-m3").value(), entry / "snapshots" / "bbb");

  // Without refs/main the resolver still finds a snapshot folder, here aaa, instead of failing.
  fs::remove(entry / "refs" / "main");
  EXPECT_EQ(resolve_model_folder(dir.path(), "bge-m3").value(), entry / "snapshots" / "aaa");

  // A flat folder with the model files works too; the canonical account wins.
  testing::write_file(dir / "models--zz--bge-small-zh-v1.5" / "model.onnx", "");
  EXPECT_EQ(resolve_model_folder(dir.path(), "bge-small-zh-v1.5").value(),
            dir / "models--zz--bge-small-zh-v1.5");

  // The name matches, but the entry has neither snapshots nor model files, so the result is an
  // error and not an unusable path.
  fs::create_directories(dir / "models--BAAI--bge-large-zh-v1.5");
  auto empty = resolve_model_folder(dir.path(), "bge-large-zh-v1.5");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("holds no snapshot"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::providers::embedding
