/*
 * Reads notes through read_doc and checks the window of text, the numbers given with it and the
 * refusals. The tests put files into the fixture's vault and read them back, with offsets and
 * limits counted in characters, not bytes. The modification time in a reply is carried on into an
 * append, which must accept it. The last test reads a huge sparse file in a child process with
 * limited memory, so its findings come back as text through a descriptor.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/engine_tools/note_writing.hpp"
#include "mcp/engine_tools/vault_files.hpp"
#include "mcp/engine_tools/write_tools.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "text/compact_json.hpp"
#include "write_fixture.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

class ReadDocTest : public WriteToolsTest {
 protected:
  mcp::ToolOutcome read(const std::string& path, uint64_t offset = 0, uint64_t limit = 4000) {
    return tools().read_doc({path, offset, limit});
  }
  // For reads that must succeed. It uses EXPECT because ASSERT cannot return a value. The error
  // text is only evaluated when the check fails, so a good result is never asked for its error.
  mcp::ToolOutput read_ok(const std::string& path, uint64_t offset = 0, uint64_t limit = 4000) {
    auto out = read(path, offset, limit);
    EXPECT_TRUE(out.has_value()) << out.error().to_string();
    return out.value_or(mcp::ToolOutput{});
  }
};

TEST_F(ReadDocTest, WindowsCountCharactersAndContinueWhereTheyStop) {
  // é is two bytes, 中 three, the emoji four; the byte-order mark counts as one character
  // and CR LF as two.
  const std::string note =
      "\xEF\xBB\xBF"
      "a\r\né中\xF0\x9F\x98\x80z";
  write_file(vault() / "notes" / "n.md", note);

  // The mark, a, CR and LF are characters 0 to 3, so the window stops just before é at 4. Four
  // more follow, which makes 8 in total.
  const auto first = read_ok("notes/n.md", 0, 4);
  EXPECT_EQ(first.text,
            "file: notes/n.md\nchars: 0-4 / 8(truncated; pass offset=4 to continue)\n\n"
            "\xEF\xBB\xBF"
            "a\r\n");
  const mcp::Json& s = *first.structured;
  EXPECT_EQ(s["total_chars"], 8);
  EXPECT_EQ(s["returned_chars"], 4);
  EXPECT_EQ(s["next_offset"], 4);
  EXPECT_EQ(s["truncated"], true);
  EXPECT_EQ(s["path"], "notes/n.md");
  EXPECT_EQ(text::to_compact_json(s).rfind("{\"mtime_ms\":", 0), 0u);

  // Continues at the next_offset of the first reply. The two windows together give the whole note,
  // with nothing lost or repeated.
  const auto rest = read_ok("notes/n.md", 4, 4);
  EXPECT_EQ(rest.text, "file: notes/n.md\nchars: 4-8 / 8\n\né中\xF0\x9F\x98\x80z");
  EXPECT_EQ(rest.structured->at("next_offset"), nullptr);
  EXPECT_EQ(rest.structured->at("truncated"), false);

  // Character 6 starts at byte 11, and all four of its bytes must come back as one character.
  const auto emoji = read_ok("notes/n.md", 6, 1);
  EXPECT_EQ(emoji.structured->at("text"), "\xF0\x9F\x98\x80");
}

TEST_F(ReadDocTest, OffsetsAndLimitsAtTheEdges) {
  write_file(vault() / "empty.md", "");
  write_file(vault() / "five.md", "12345");

  const auto empty = read_ok("empty.md");
  EXPECT_EQ(empty.text, "file: empty.md\nchars: 0-0 / 0\n\n");
  EXPECT_EQ(empty.structured->at("offset"), 0);
  EXPECT_EQ(empty.structured->at("text"), "");

  // An offset past the end is pulled back to the length, 5, and gives an empty window instead of
  // an error.
  const auto past = read_ok("five.md", 99);
  EXPECT_EQ(past.text, "file: five.md\nchars: 5-5 / 5\n\n");
  EXPECT_EQ(past.structured->at("offset"), 5);
  EXPECT_EQ(past.structured->at("returned_chars"), 0);
  EXPECT_EQ(past.structured->at("truncated"), false);

  // 2 + 3 is exactly the length, so nothing is left and next_offset must be null.
  const auto exact = read_ok("five.md", 2, 3);
  EXPECT_EQ(exact.text, "file: five.md\nchars: 2-5 / 5\n\n345");
  EXPECT_EQ(exact.structured->at("next_offset"), nullptr);

  // A limit of 0 is raised to 1, so a caller that follows next_offset moves forward and does not
  // loop on the same place.
  const auto zero = read_ok("five.md", 0, 0);
  EXPECT_EQ(zero.structured->at("text"), "1");
  EXPECT_EQ(zero.structured->at("next_offset"), 1);

  // Added as they are, the two values would wrap around 64 bits, so the offset must be cut to the
  // length first.
  const auto huge_offset = read_ok("five.md", UINT64_MAX, UINT64_MAX);
  EXPECT_EQ(huge_offset.structured->at("offset"), 5);
}

TEST_F(ReadDocTest, MtimeIsTheValueAppendToDocCompares) {
  write_file(vault() / "_inbox_mcp" / "a.md", "x");
  const auto read = read_ok("_inbox_mcp/a.md");
  struct stat info {};
  ASSERT_EQ(::stat((vault() / "_inbox_mcp" / "a.md").c_str(), &info), 0);
  EXPECT_EQ(read.structured->at("mtime_ms"), *mcp::engine_tools::mtime_ms(info));

  // Nothing touches the file between the read and the append, so the time from the reply must
  // match and the append must go through.
  auto appended = mcp::engine_tools::append_to_doc_file(
      vault(), "_inbox_mcp", {}, "_inbox_mcp/a.md", "more",
      read.structured->at("mtime_ms").get<int64_t>(), 1000, mcp::engine_tools::ClockReading::now());
  EXPECT_TRUE(appended.has_value()) << appended.error().to_string();
}

TEST_F(ReadDocTest, RefusesWhatItMustNotServe) {
  write_file(vault() / ".obsidian" / "x.md", "token");
  write_file(vault() / "notes" / ".hidden" / "x.md", "secret");
  // In UTF-8 the byte E9 opens a three-byte character, but the file ends right after it.
  write_file(vault() / "latin1.md", "caf\xE9");
  write_file(outside() / "secret.md", "outside");
  fs::create_directories(vault() / "notes" / "folder.md");
  fs::create_symlink(outside() / "secret.md", vault() / "notes" / "link.md");
  fs::create_symlink(outside(), vault() / "escape");
  // This link stays inside the vault, yet it is refused like the ones leading out.
  fs::create_directory_symlink(vault() / "notes", vault() / "inside");

  struct Case {
    std::string path;
    std::string message_start;
  };
  const Case cases[] = {
      {".obsidian/x.md", "paths inside hidden folders"},
      {"notes/.hidden/x.md", "paths inside hidden folders"},
      {"../outside/secret.md", "paths must not contain `..`"},
      {"notes/../notes/x.md", "paths must not contain `..`"},
      {"/etc/passwd", "only relative paths inside the vault are accepted"},
      {"C:/x.md", "only relative paths inside the vault are accepted (absolute"},
      {"C:x.md", "only relative paths inside the vault are accepted"},
      {"notes/link.md", "path goes through a symbolic link and was rejected"},
      {"escape/secret.md", "path goes through a symbolic link and was rejected"},
      {"inside/n.md", "path goes through a symbolic link and was rejected"},
      {"notes/missing.md", "file does not exist or is not readable: "},
      {"notes/folder.md", "read failed: "},
      {"latin1.md", "read failed: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto out = read(c.path);
    ASSERT_FALSE(out.has_value()) << c.path;
    EXPECT_EQ(out.error().to_string().rfind(c.message_start, 0), 0u)
        << c.path << ": " << out.error().to_string();
    // The folder the links lead to must not be named in a message. This holds even for the case
    // whose own path contains the word.
    EXPECT_EQ(out.error().to_string().find("outside"), std::string::npos) << c.path;
  }
  EXPECT_EQ(read("latin1.md").error().to_string(),
            "read failed: stream did not contain valid UTF-8");
  // A path with ".." is refused before it is resolved, even where the result would stay inside the
  // vault. A plain "./" is accepted, so the next call reaches the file and fails on its content.
  EXPECT_TRUE(
      read("./notes/.././latin1.md").error().to_string().starts_with("paths must not contain"));
  EXPECT_TRUE(read("./latin1.md").error().to_string().starts_with("read failed"));
}

// The address space this process uses now, in bytes.
unsigned long current_address_space() {
  // The first number in statm is the total size in pages: 1000 pages of 4096 bytes give 4096000.
  // If it cannot be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
}

// A small window of a note far larger than the memory left to the process: only the
// window is kept, while the whole file is still counted and checked as UTF-8.
TEST_F(ReadDocTest, ReadsOnlyTheWindowOfANoteLargerThanItsMemory) {
  constexpr off_t kSize = off_t{768} << 20;
  {
    files::Fd file(::open((vault() / "huge.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(file.get(), 0);
    // Six bytes but five characters, since é takes two.
    ASSERT_EQ(::pwrite(file.get(), "héllo", 6, 0), 6);
    // The gap reads as zero bytes. Each is a valid one-byte character and counts as one, while the
    // file takes up little room on disk.
    ASSERT_EQ(::pwrite(file.get(), "end", 3, kSize - 3), 3);  // sparse between the two
  }
  // Called before the measurement, so that whatever it sets up is already part of the address
  // space counted next.
  tools();
  // Leaves 256 MiB to spare, too little to hold the 768 MiB file.
  const unsigned long limit = current_address_space() + (256ul << 20);
  auto child = run_in_child(
      [&](int out) {
        auto first = tools().read_doc({"huge.md", 0, 10});
        // é makes the file one character shorter than its bytes, so kSize - 1 in total. From kSize
        // - 5 only four characters remain, a zero and "end", although 10 are asked for.
        auto last = tools().read_doc({"huge.md", uint64_t(kSize) - 5, 10});
        if (!first || !last) {
          report(out, first ? last.error().to_string() : first.error().to_string());
          return 1;
        }
        report(out, text::to_compact_json((*first->structured)["text"]) + " " +
                        text::to_compact_json((*first->structured)["total_chars"]) + " " +
                        text::to_compact_json((*last->structured)["text"]));
        return 0;
      },
      limit, 60);
  ASSERT_TRUE(child.ok()) << child.describe() << child.output;
  EXPECT_EQ(child.output,
            fmt::format(R"("héllo\u0000\u0000\u0000\u0000\u0000" {} "\u0000end")", kSize - 1));

  // A character cut by the end of the file is no UTF-8: the read refuses it whole.
  write_file(vault() / "cut.md", std::string(70000, 'a') + "\xE4\xB8");
  // The cut character lies far behind the default window of 4000, whose own text is valid, so the
  // refusal comes from checking the rest of the file.
  EXPECT_EQ(read("cut.md").error().to_string(), "read failed: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quillmere::testing
