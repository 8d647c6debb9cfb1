/*
 * Checks how the home folder is chosen from the environment, how the other paths follow from it,
 * and how the folders are created. app_paths picks the root, from_root lays out the files below
 * it, resolve_paths applies the user's data folder, and ensure_dirs then works on the result.
 * Environment values come from a fake, while the folder tests use a temporary directory on disk.
 */
#include <gtest/gtest.h>

#include "config/fake_env.hpp"
#include "config_store/paths.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;
using testing::fake_env;

TEST(AppPaths, HomeFolderByPrecedence) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* home;  // nullptr: no home folder can be found
  };
  // QUILLMERE_HOME is trimmed and used as it is, while APPDATA and XDG_CONFIG_HOME get /quillmere
  // added and HOME gets /.config/quillmere. A blank or non-UTF-8 value falls through to the next
  // variable, as does a relative XDG_CONFIG_HOME. APPDATA is not trimmed: " /ad " gives " /ad
  // /quillmere".
  for (const auto& [vars, home] : std::vector<Case>{
           {{{"QUILLMERE_HOME", "  /srv/qm \t"}, {"APPDATA", "/ad"}}, "/srv/qm"},
           {{{"QUILLMERE_HOME", "   "}, {"APPDATA", "/ad"}}, "/ad/quillmere"},
           {{{"QUILLMERE_HOME", "/x\xFF"}, {"APPDATA", " /ad "}}, " /ad /quillmere"},
           {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/h"}}, "/xdg/quillmere"},
           {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/quillmere"},
           {{{"HOME", "/h"}}, "/h/.config/quillmere"},
           {{{"HOME", ""}, {"XDG_CONFIG_HOME", ""}}, nullptr},
           {{}, nullptr},
       }) {
    auto paths = app_paths(fake_env(vars));
    if (home == nullptr) {
      ASSERT_FALSE(paths.has_value());
      EXPECT_EQ(paths.error().to_string(),
                "Config error: could not read APPDATA, so the config directory is unknown (set "
                "QUILLMERE_HOME to override)");
      // The lines below need a real string, so the null case must leave the loop round here.
      continue;
    }
    ASSERT_TRUE(paths.has_value()) << home;
    EXPECT_EQ(*paths, AppPaths::from_root(home));
  }
}

TEST(AppPaths, DefaultLayout) {
  // The config file sits directly in the root, and everything else lies under data, so moving the
  // data folder can leave the config where it is.
  auto paths = AppPaths::from_root("/home/u/qm");
  EXPECT_EQ(paths.config_dir, "/home/u/qm");
  EXPECT_EQ(paths.config_file, "/home/u/qm/config.json");
  EXPECT_EQ(paths.data_dir, "/home/u/qm/data");
  EXPECT_EQ(paths.sqlite_path, "/home/u/qm/data/rag.sqlite");
  EXPECT_EQ(paths.vector_table_path, "/home/u/qm/data/vectors");
  EXPECT_EQ(paths.text_index_path, "/home/u/qm/data/text_index");
  EXPECT_EQ(paths.model_dir, "/home/u/qm/data/models");
}

TEST(ResolvePaths, OverrideMovesOnlyTheDataLocations) {
  const auto defaults = AppPaths::from_root("/home/u/qm");
  UserSettings settings;
  // An override of only spaces and tabs counts as no override.
  settings.data_dir_override = " \t ";
  EXPECT_EQ(resolve_paths(settings, defaults), defaults);

  settings.data_dir_override = "  /mnt/big/qm-data ";
  auto moved = resolve_paths(settings, defaults);
  // The override is trimmed and then replaces the data folder itself, with no subfolder of its own
  // added.
  EXPECT_EQ(effective_data_dir(settings, defaults), "/mnt/big/qm-data");
  EXPECT_EQ(moved.config_dir, defaults.config_dir);
  EXPECT_EQ(moved.config_file, defaults.config_file);
  EXPECT_EQ(moved.data_dir, "/mnt/big/qm-data");
  EXPECT_EQ(moved.sqlite_path, "/mnt/big/qm-data/rag.sqlite");
  EXPECT_EQ(moved.vector_table_path, "/mnt/big/qm-data/vectors");
  EXPECT_EQ(moved.text_index_path, "/mnt/big/qm-data/text_index");
  EXPECT_EQ(moved.model_dir, "/mnt/big/qm-data/models");

  settings.data_dir_override = "rel/data";  // stays relative to the working folder
  EXPECT_EQ(resolve_paths(settings, defaults).sqlite_path, "rel/data/rag.sqlite");
}

TEST(EnsureDirs, CreatesTheThreeFoldersAndIsRepeatable) {
  testing::TempDir tmp;
  UserSettings settings;
  // Neither elsewhere nor data exists yet, so missing parents must be created as well.
  settings.data_dir_override = (tmp / "elsewhere/data").string();
  auto paths = resolve_paths(settings, AppPaths::from_root(tmp / "home"));
  ASSERT_TRUE(paths.ensure_dirs().has_value());
  // The second call finds the folders already there, which must not be an error.
  ASSERT_TRUE(paths.ensure_dirs().has_value());
  EXPECT_TRUE(fs::is_directory(tmp / "home"));
  EXPECT_TRUE(fs::is_directory(tmp / "elsewhere/data/models"));
  // Only folders are prepared: the paths of the two indexes and the database must still be free
  // afterwards.
  EXPECT_FALSE(fs::exists(paths.vector_table_path));
  EXPECT_FALSE(fs::exists(paths.text_index_path));
  EXPECT_FALSE(fs::exists(paths.sqlite_path));
}

TEST(EnsureDirs, NamesTheFolderThatCouldNotBeCreated) {
  testing::TempDir tmp;
  // A plain file under the folder's name makes creating the folder fail.
  testing::write_file(tmp / "home", "a file where the home folder should be");
  auto result = AppPaths::from_root(tmp / "home").ensure_dirs();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().path(), tmp / "home");
  EXPECT_FALSE(fs::exists(tmp / "home/data"));

  UserSettings settings;
  // Now the config folder can be created, but the data folder would lie below a plain file. The
  // error names the folder that was asked for, home/data, and not the file in its way.
  settings.data_dir_override = (tmp / "home/data").string();
  auto moved = resolve_paths(settings, AppPaths::from_root(tmp / "ok"));
  result = moved.ensure_dirs();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().path(), tmp / "home/data");
  EXPECT_TRUE(fs::is_directory(tmp / "ok"));  // created before the failure, and kept
}

}  // namespace
}  // namespace quillmere::config_store
