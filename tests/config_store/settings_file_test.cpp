/*
 * Checks loading and saving of the settings file on a real disk. read_settings is the strict way:
 * it reports an error and leaves the file alone. load_settings is the forgiving way: it falls back
 * to defaults, tries to rename a broken file and returns a warning. save_settings creates the
 * folders and writes through a temporary name, so a failed save must leave the old file as it was.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "config_store/settings_file.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::config_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each test gets its own fixture object and so its own empty temporary folder. Nothing is created
// under home until a test does so.
class SettingsFile : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // Initialised from tmp, so it has to stay declared after it.
  AppPaths paths = AppPaths::from_root(tmp / "home");

  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    // directory_iterator throws for a missing folder, so that case returns an empty list first.
    if (!fs::exists(paths.config_dir)) return found;
    for (const auto& entry : fs::directory_iterator(paths.config_dir))
      if (entry.path().filename().string().starts_with("config.json.bad-"))
        found.push_back(entry.path());
    return found;
  }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  // A missing file is a normal first start, so even the strict read gives defaults and no error.
  EXPECT_EQ(read_settings(paths), UserSettings::defaults());
  auto loaded = load_settings(paths);
  EXPECT_EQ(loaded.settings, UserSettings::defaults());
  EXPECT_EQ(loaded.warning, std::nullopt);
  EXPECT_FALSE(fs::exists(paths.config_dir));
}

TEST_F(SettingsFile, StrictReadSkipsOneByteOrderMark) {
  // UserSettings::deserialize refuses a byte-order mark, so it has to be removed before the text
  // gets there.
  write_file(paths.config_file, "\xEF\xBB\xBF{\"vault_path\": \"/v\"}\r\n");
  auto read = read_settings(paths);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->vault_path, "/v");
  // Without the mark nothing is left, and empty text is not valid JSON.
  write_file(paths.config_file, "\xEF\xBB\xBF");
  EXPECT_FALSE(read_settings(paths).has_value());
}

TEST_F(SettingsFile, StrictReadErrorsAndLeavesTheFileInPlace) {
  write_file(paths.config_file, "{\"vault_path\": null}");
  auto read = read_settings(paths);
  ASSERT_FALSE(read.has_value());
  // Column 19 is the last character of the offending value: null fills columns 16 to 19.
  EXPECT_EQ(read.error().to_string(),
            "Config error: could not parse " + paths.config_file.string() +
                ": invalid type: null, expected a string for `vault_path` at line 1 column 19 "
                "(delete or rename this file, then run the desktop app once to complete setup)");

  // Bad encoding is reported as an Io error with the path, unlike the parse error above, which is
  // a Config error.
  write_file(paths.config_file, "{\"vault_path\": \"caf\xE9\"}");  // Latin-1, not UTF-8
  read = read_settings(paths);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read.error().path(), paths.config_file);
  EXPECT_TRUE(fs::exists(paths.config_file));

  fs::remove(paths.config_file);
  fs::create_directories(paths.config_file);  // a folder where the file should be
  EXPECT_EQ(read_settings(paths).error().kind(), ErrorKind::Io);
}

TEST_F(SettingsFile, PathsWithNulOrControlCharactersAreRefusedWhenRead) {
  // The raw literals pass the escapes on to the JSON parser, where they are legal. The paths are
  // therefore refused for their decoded characters, not for bad syntax, and the message names the
  // key and the code point.
  for (const auto& [text, key, code] :
       {std::tuple{R"({"vault_path": "/home/me\u0000/x"})", "vault_path", "U+0000"},
        std::tuple{R"({"vault_path": "/v\n"})", "vault_path", "U+000A"},
        std::tuple{R"({"data_dir_override": "/d\u0085"})", "data_dir_override", "U+0085"}}) {
    write_file(paths.config_file, text);
    auto read = read_settings(paths);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), ErrorKind::Config);
    const std::string message = read.error().message();
    EXPECT_NE(message.find(std::string("`") + key + "` contains the control character " + code),
              std::string::npos)
        << message;
    EXPECT_TRUE(message.ends_with("run the desktop app once to complete setup)")) << message;
  }
  // Spaces, non-ASCII letters and signs such as ~ and $ must stay allowed.
  write_file(paths.config_file, R"({"vault_path": "/home/me/笔记 ~$"})");
  EXPECT_TRUE(read_settings(paths).has_value());
}

TEST_F(SettingsFile, BrokenFileIsSetAsideWithTheReason) {
  // The four cases are an empty file, text after the object, three NUL bytes, and {} in UTF-16LE
  // with its byte-order mark. The explicit lengths keep the NUL bytes, which would otherwise end
  // the string.
  for (std::string broken : {std::string(), std::string("{\"a\":1} x"), std::string("\0\0\0", 3),
                             std::string("\xFF\xFE{\0}\0", 6)}) {
    write_file(paths.config_file, broken);
    const auto before = std::chrono::system_clock::now();
    auto loaded = load_settings(paths);
    EXPECT_EQ(loaded.settings, UserSettings::defaults());
    ASSERT_TRUE(loaded.warning.has_value());
    EXPECT_FALSE(fs::exists(paths.config_file));
    auto found = backups();
    ASSERT_EQ(found.size(), 1u);
    // The backup must hold the same bytes, so the user can still recover the content.
    EXPECT_EQ(read_file(found[0]), broken);
    // "config.json.bad-" has 16 characters, and the rest of the name is the time in seconds since
    // 1970.
    auto seconds = std::stoll(found[0].filename().string().substr(16));
    // The name is made after the clock was read and holds whole seconds, so the two may differ a
    // little.
    EXPECT_NEAR(static_cast<double>(seconds),
                std::chrono::duration<double>(before.time_since_epoch()).count(), 2.0);
    EXPECT_TRUE(loaded.warning->starts_with("Could not read the config file ("));
    EXPECT_TRUE(loaded.warning->ends_with("). It was backed up as " + found[0].string() +
                                          ". Starting with defaults; please run the setup again."))
        << *loaded.warning;
    // Leaves the folder without backups, so the next round again finds exactly one.
    fs::remove(found[0]);
  }
}

TEST_F(SettingsFile, WhenTheBackupCannotBeMadeTheNoteIsEmpty) {
  write_file(paths.config_file, "not json");
  // Occupy every backup name of the next minute with a non-empty folder.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A file cannot be renamed onto a folder. Sixty names are taken because the clock may move on
  // before load_settings picks one.
  for (auto s = now; s < now + 60; ++s)
    write_file(paths.config_dir / ("config.json.bad-" + std::to_string(s)) / "keep", "x");
  auto loaded = load_settings(paths);
  ASSERT_TRUE(loaded.warning.has_value());
  // The sentence about the backup is left out, since there is none. The parser stops at column 2
  // because n could begin null, but o cannot follow it.
  EXPECT_EQ(*loaded.warning,
            "Could not read the config file (Config error: could not parse " +
                paths.config_file.string() +
                ": syntax error while parsing value - invalid literal; last read: 'no' at line 1 "
                "column 2 (delete or rename this file, then run the desktop app once to complete "
                "setup)). Starting with defaults; please run the setup again.");
  // With no backup made, the broken file must stay where it is and not be lost.
  EXPECT_EQ(read_file(paths.config_file), "not json");
}

TEST_F(SettingsFile, SaveThenReadRoundTripsAndDropsUnknownKeys) {
  // The key theme is no field of UserSettings, so it is ignored when read and gone after the save.
  write_file(paths.config_file, R"({"theme": "dark", "vault_path": "/old"})");
  UserSettings s = *read_settings(paths);
  s.vault_path = "/home/me/笔记";
  s.llm_model = "m";
  s.onboarding_done = true;
  s.data_dir_override = (tmp / "data-elsewhere").string();
  ASSERT_TRUE(save_settings(s, paths).has_value());

  EXPECT_EQ(read_settings(paths), s);
  const std::string text = read_file(paths.config_file);
  // Fixes the layout on disk: two spaces of indent, vault_path first, and non-ASCII letters
  // written as they are.
  EXPECT_TRUE(text.starts_with("{\n  \"vault_path\": \"/home/me/笔记\",\n"));
  EXPECT_EQ(text.find("theme"), std::string::npos);
  // The temporary file must not remain after a successful save.
  EXPECT_FALSE(fs::exists(tmp / "home/config.json.tmp"));
  // Saving also prepares the folders, using the override that is being saved.
  EXPECT_TRUE(fs::is_directory(tmp / "data-elsewhere/models"));
  EXPECT_FALSE(fs::exists(tmp / "home/data"));  // the default data folder is not in force
}

TEST_F(SettingsFile, FailedSaveLeavesThePreviousFile) {
  write_file(paths.config_file, "{\"vault_path\": \"/keep\"}");
  write_file(tmp / "blocker", "a file");
  UserSettings s;
  // The data folder would lie below a plain file, so preparing the folders fails.
  s.data_dir_override = (tmp / "blocker/data").string();
  auto saved = save_settings(s, paths);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_EQ(saved.error().path(), tmp / "blocker/data");
  EXPECT_EQ(read_file(paths.config_file), "{\"vault_path\": \"/keep\"}");

  // Clears the blocked override, so that the next failure can only come from the number.
  s = {};
  // JSON has no way to write NaN, so serializing fails and the file is not touched.
  s.llm_temperature = std::numeric_limits<float>::quiet_NaN();
  saved = save_settings(s, paths);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Config);
  EXPECT_EQ(read_file(paths.config_file), "{\"vault_path\": \"/keep\"}");

  // The temporary name is taken by a folder: the write fails and names that path.
  fs::create_directories(tmp / "home/config.json.tmp/x");
  // Because the new text goes to the temporary name first, this failure cannot damage config.json.
  saved = save_settings(UserSettings{}, paths);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().path(), tmp / "home/config.json.tmp");
  EXPECT_EQ(read_file(paths.config_file), "{\"vault_path\": \"/keep\"}");
}

}  // namespace
}  // namespace quillmere::config_store
