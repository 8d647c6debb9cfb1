// Hostile documents, each converted in a child process under an address-space limit: the
// child must end normally, within the limit, with the expected refusal or a bounded text.
// The peak memory and processor time of each child are printed for comparison between versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "convert/extract.hpp"
#include "support/documents.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace quillmere::convert {
namespace {

using quillmere::testing::make_docx;
using quillmere::testing::make_xlsx;
using quillmere::testing::make_zip;
using quillmere::testing::TempDir;

// 512 MiB, used twice: as the extra address space a child may map, and as the bound on its peak
// resident memory.
constexpr uint64_t kChildMemory = 512ull << 20;
#ifdef QUILLMERE_UNDER_ASAN
constexpr bool kMemoryLimited = false;
#else
constexpr bool kMemoryLimited = true;
#endif

struct ChildRun {
  // True only for an exit with code 0. A child killed by a signal, such as one that overflowed its
  // stack, leaves it false, as does exit code 3 for a report that was not written in full.
  bool exited_normally = false;
  int status = 0;
  std::string report;  // "ok <bytes>" or "refused <message>" or "exception <what>"
  // Linux gives ru_maxrss in KiB, so it is shifted by 10 before it is compared with a limit in
  // bytes.
  long peak_kib = 0;
  double cpu_seconds = 0;
};

// The address space the process has mapped already (libraries, heap, stacks).
uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  // The first field of statm is the total mapped size in pages. If the file cannot be read, the
  // value stays 0 and the child's limit is just kChildMemory.
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A conversion running in a forked child allowed kChildMemory more address space than the
// parent had mapped (no limit under the address sanitizer, whose shadow memory needs more).
struct StartedChild {
  pid_t pid = -1;
  // The read end of the pipe. It stays open until finish_conversion() closes it, so each started
  // child must be finished exactly once.
  int report_fd = -1;
};

StartedChild start_conversion(const std::filesystem::path& path, const std::string& extension) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  // Measured before the fork, because the child starts with the parent's mappings and RLIMIT_AS
  // counts those too. A bare 512 MiB could already be used up by them.
  uint64_t limit = mapped_bytes() + kChildMemory;
  StartedChild child;
  child.pid = fork();
  if (child.pid == 0) {
    close(pipe_fds[0]);
    if (kMemoryLimited) {
      rlimit memory{limit, limit};
      setrlimit(RLIMIT_AS, &memory);
    }
    std::string report;
    try {
      // The child reads the document itself, after the limit is set, so the input's own bytes
      // count against its allowance.
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto text = extract_markdown(path, extension, bytes);
      // Only the length of the text is sent, never the text, which keeps the report small enough
      // to be written before the parent starts reading.
      report = text ? fmt::format("ok {}", text->size()) : "refused " + text.error().message();
    } catch (const std::exception& e) {
      // Running into the limit normally shows up as std::bad_alloc and lands here. The child still
      // exits with 0, but "exception ..." matches neither "ok " nor "refused ", so the case fails.
      report = std::string("exception ") + e.what();
    }
    ssize_t written = write(pipe_fds[1], report.data(), report.size());
    // _exit() skips destructors and the flushing of stdio. A normal exit from this copy of the
    // test process could print buffered output twice or go on into the test framework.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  // Without this the parent would hold a write end itself, and its read loop would never see the
  // end of the pipe. Closing it here also keeps it out of children forked later.
  close(pipe_fds[1]);
  child.report_fd = pipe_fds[0];
  return child;
}

// Reads the child's report (a short line, which fits the pipe) and waits for it to end.
ChildRun finish_conversion(const StartedChild& child) {
  ChildRun run;
  char buffer[4096];
  // Signed, so that the -1 of a failed read ends the loop as the 0 at the end of the pipe does.
  ssize_t got;
  while ((got = read(child.report_fd, buffer, sizeof buffer)) > 0) run.report.append(buffer, got);
  close(child.report_fd);
  rusage usage{};
  // wait4() reaps the child and reports the usage of this one alone. Totals over all children
  // would mix the cases that run together.
  wait4(child.pid, &run.status, 0, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.exited_normally = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Only "x" and the innermost "z" are text, so a 64-byte bound proves that the depth leaves no
// trace in the output. Each level costs 13 bytes: 990,000 levels are about 12.9 MB and stay below
// the 16 MiB HTML limit.
std::string nested_spans(size_t depth) {
  return "<html><body><p>x</p>" + repeated("<span>", depth) + "z" + repeated("</span>", depth) +
         "</body></html>";
}

// One sheet with a cell in A1 and one at `reference`.
std::string two_cell_workbook(std::string_view reference) {
  return make_xlsx({{"S", fmt::format("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"{}\"><v>7</v>"
                                      "</c></row>",
                                      reference)}});
}

struct HostileCase {
  std::string name;
  std::string file;
  // A function rather than a string, so that each document is built only when its turn comes and
  // the large ones are not all in memory together.
  std::function<std::string()> bytes;
  // Empty: the text must come out, at most `max_text` bytes; else the refusal's text holds it.
  std::string refusal;
  // For a case without a refusal, 0 means that the text must be empty, as for the DOCX made of
  // empty runs. Cases with a refusal do not use it.
  size_t max_text = 0;
};

TEST(HostileInput, EachDocumentEndsWithinMemoryWithItsRefusalOrABoundedText) {
  // Several inputs sit just past a limit: 1,000,001 elements, kMaxHtmlBytes + 1 bytes, row
  // 1,048,577 where a sheet ends at 1,048,576. Column MWLQKWV is number 4,294,967,296, which is 2
  // to the power 32, so a 32-bit column counter would wrap to 0 and take it for a valid cell.
  // BDWGN is column 1,000,000.
  const HostileCase cases[] = {
      {"html nested 200,000 levels", "deep.html", [] { return nested_spans(200'000); }, "", 64},
      {"html nested 990,000 levels", "deeper.html", [] { return nested_spans(990'000); }, "", 64},
      {"html 1,000,001 elements", "many.html", [] { return repeated("<br>", 1'000'001); },
       "more than 1,000,000 of them", 0},
      {"html 15,000 unclosed tags (60 KB)", "u60.html",
       [] { return "<p>x</p>" + repeated("<span>", 15'000) + "bottom"; }, "", 64},
      {"html 52,000 unclosed tags (210 KB)", "u210.html",
       [] { return "<p>x</p>" + repeated("<span>", 52'000) + "bottom"; }, "", 64},
      {"html 50,000 nested quotations with text", "quotes.html",
       [] { return repeated("<blockquote>x", 50'000); }, "nests its elements too deeply or", 0},
      {"html 50,000 nested lists with text", "lists.html",
       [] { return repeated("<ul><li>x", 50'000); }, "nests its elements too deeply or", 0},
      {"html 1,000,000 unmatched end tags under 100,000 spans", "unmatched.html",
       [] { return repeated("<span>", 100'000) + repeated("</b>", 1'000'000); },
       "nests its elements too deeply or", 0},
      {"html 2,000 nested quotations with text", "some_quotes.html",
       [] { return repeated("<blockquote>x", 2'000); }, "", 256u << 10},
      {"html 20,000 table rows without end tags", "table.html",
       [] { return "<table>" + repeated("<tr><td>a<td>b", 20'000); }, "", 256u << 10},
      {"html 50,000 paragraphs without end tags", "paragraphs.html",
       [] { return repeated("<p>text", 50'000); }, "", 512u << 10},
      {"html past the size limit", "big.html", [] { return std::string(kMaxHtmlBytes + 1, 'a'); },
       "more than the 16 MiB", 0},
      {"epub chapter nested 200,000 levels", "deep.epub",
       [] {
         return make_zip({{"OEBPS/ch1.xhtml", nested_spans(200'000)}});
       },
       "", 64},
      {"xlsx reference MWLQKWV2", "wrap.xlsx", [] { return two_cell_workbook("MWLQKWV2"); },
       "the cell MWLQKWV2 is past the last cell", 0},
      {"xlsx column 1,000,000", "wide.xlsx", [] { return two_cell_workbook("BDWGN1"); },
       "the cell BDWGN1 is past the last cell", 0},
      {"xlsx row 1,048,577", "tall.xlsx", [] { return two_cell_workbook("A1048577"); },
       "past the last cell", 0},
      {"xlsx row number past 32 bits", "rows.xlsx",
       [] { return two_cell_workbook("A99999999999"); }, "past the last cell", 0},
      {"xlsx cells in A1 and XFD1", "edges.xlsx",
       [] {
         // XFD is column 16,384. At about three bytes for an empty cell, row 1 takes some 49 KB,
         // which fits the 64 KiB bound. Padding row 2 to the same width would double that and
         // fail.
         return make_xlsx({{"S",
                            "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>3</v></c></row>"}});
       },
       "", 64u << 10},
      {"xlsx cells without references past XFD", "run.xlsx",
       [] {
         // Without references, cells are placed by counting, and the 16,385th falls one column
         // past XFD.
         return make_xlsx({{"S", "<row r=\"1\">" + repeated("<c/>", 16'385) + "</row>"}});
       },
       "past the last cell", 0},
      {"xlsx a million rows", "million.xlsx",
       [] {
         // Neither rows nor cells carry a reference here, so positions come from their order
         // alone. The 8 KiB bound leaves room for about 300 short rows, not for a million.
         std::string rows;
         for (int r = 1; r <= 1'000'000; ++r) {
           rows += fmt::format("<row><c><v>{}</v></c><c><v>1</v></c></row>", r);
         }
         return make_xlsx({{"S", rows}});
       },
       "", 8u << 10},
      {"docx nested 1,000,000 elements", "deep.docx",
       [] {
         return make_docx("<w:p><w:r><w:t>top</w:t></w:r></w:p>" + repeated("<w:x>", 1'000'000) +
                          repeated("</w:x>", 1'000'000));
       },
       "", 64},
      {"docx 8,000,000 empty runs", "runs.docx",
       [] { return make_docx(repeated("<w:r/>", 8'000'000)); }, "", 0},
      {"pptx 8,000,000 empty elements", "runs.pptx",
       [] {
         // About 32 MB of XML, below the 128 MiB cap for one entry, so the parser really has to
         // work through all the elements.
         return make_zip({{"ppt/slides/slide1.xml", "<p>" + repeated("<a/>", 8'000'000) + "</p>"}});
       },
       "", 64},
      {"csv 20,000,000 commas on one line", "commas.csv",
       [] { return std::string(20'000'000, ','); }, "more than 1000000 cells", 0},
      {"csv 10,000,000 lines", "lines.csv", [] { return repeated("1\n", 10'000'000); }, "", 4096},
  };
  // A few children run at once, each within its own limit; the cases are checked in order.
  constexpr size_t kChildrenAtOnce = 4;
  TempDir dir;
  const size_t count = std::size(cases);
  for (size_t first = 0; first < count; first += kChildrenAtOnce) {
    const size_t last = std::min(count, first + kChildrenAtOnce);
    std::vector<StartedChild> running;
    for (size_t i = first; i < last; ++i) {
      auto path = dir / cases[i].file;
      // The document is a temporary that is freed at the end of this statement, before the fork,
      // so the child does not inherit a copy of it.
      quillmere::testing::write_file(path, cases[i].bytes());
      running.push_back(start_conversion(path, path.extension().string().substr(1)));
    }
    // Every child of the group is finished before the next group starts, so none is left unreaped
    // and at most four run at a time.
    for (size_t i = first; i < last; ++i) {
      const HostileCase& c = cases[i];
      ChildRun run = finish_conversion(running[i - first]);
      std::printf("hostile input %-45s peak %7.1f MiB  %6.2f s CPU  %s\n", c.name.c_str(),
                  static_cast<double>(run.peak_kib) / 1024, run.cpu_seconds,
                  run.report.substr(0, 90).c_str());
      // Only now may the file go: the child opens it itself and has surely ended once
      // finish_conversion() returns.
      std::filesystem::remove(dir / c.file);
      // These checks do not return from the test. Leaving early would abandon the remaining
      // children of the group with their pipes open.
      EXPECT_TRUE(run.exited_normally) << c.name << ": child status " << run.status;
      if (!run.exited_normally) continue;
      // The address sanitizer's shadow and quarantine would count against the limit.
      if (kMemoryLimited) {
        // This is tighter than the limit set in the child, which allows 512 MiB on top of what was
        // already mapped: here the whole resident peak has to stay below 512 MiB.
        EXPECT_LT(static_cast<uint64_t>(run.peak_kib) << 10, kChildMemory) << c.name;
      }
      if (c.refusal.empty()) {
        EXPECT_TRUE(run.report.starts_with("ok ")) << c.name << ": " << run.report;
        if (run.report.starts_with("ok ")) {
          // substr(3) skips "ok " and leaves the byte count, so "ok 49155" is compared as 49155.
          EXPECT_LE(std::stoull(run.report.substr(3)), c.max_text) << c.name;
        }
      } else {
        EXPECT_THAT(run.report, ::testing::StartsWith("refused ")) << c.name;
        EXPECT_THAT(run.report, ::testing::HasSubstr(c.refusal)) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace quillmere::convert
