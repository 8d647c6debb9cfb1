/*
 * Checks the JSON parser's fault texts, the answering of single lines and the stdio serving loop.
 * Tests of whole streams go through run_over_pipes, where two helper threads feed and drain real
 * pipes while serve_stdio runs on the calling thread; the id test skips the pipes and hands lines
 * to answer_line with a session. Replies are compared as exact text, so key order and spacing
 * count. The last test works in a forked child, because claiming standard output changes the whole
 * process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <spdlog/spdlog.h>

#include "fake_backend.hpp"
#include "log/logger.hpp"
#include "mcp/json_text.hpp"
#include "mcp/stdio.hpp"

namespace quillmere::mcp {
namespace {

using testing::FakeBackend;

// The result is 2 * depth characters long: nested(2) gives `[[]]`, and nested(0) an empty string.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The description is pasted in unescaped, so it must hold no quote or backslash.
std::string parse_fault(const std::string& description) {
  return R"({"error":{"code":-32700,"message":"JSON parse failed: )" + description +
         R"("},"id":null,"jsonrpc":"2.0"})";
}

TEST(JsonText, FaultDescriptions) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"hello", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,\n\"b\" 2}", "expected `:` at line 2 column 5"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"[1," + nested(200), "recursion limit exceeded at line 1 column 130"},
      {"[}" + nested(200), "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_json_value(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.description) << c.text.substr(0, 20);
  }
  // One level less than the 128 refused above: the deepest nesting still accepted.
  EXPECT_TRUE(parse_json_value(nested(127)));
  // The inner brackets and the escaped quote belong to the string, so this is an array of one
  // string with blanks around it.
  EXPECT_TRUE(parse_json_value(" [\"[[[\\\"\"] "));
  // None of these brackets is closed, yet the depth limit must be reported, not the end of the
  // text. Recursing once per bracket without a limit could exhaust the stack.
  EXPECT_TRUE(parse_json_value(std::string(2000000, '['))
                  .error()
                  .to_string()
                  .starts_with("recursion limit exceeded"));
}

// Runs the transport over real pipes: writes `input`, closes it and collects the output.
struct PipeRun {
  std::string output;
  Result<void> result;
};

// Both helper threads are needed because a pipe holds only a limited number of bytes: without them
// a long input or output would block one side for good.
PipeRun run_over_pipes(const McpServer& server, const std::string& input) {
  int in_pipe[2];
  int out_pipe[2];
  EXPECT_EQ(::pipe(in_pipe), 0);
  EXPECT_EQ(::pipe(out_pipe), 0);
  // Closing the write end is what gives the server its end of input.
  std::jthread feeder([&] {
    ::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
  });
  std::string output;
  // This loop ends only when the last write end of the output pipe is closed, which the fclose of
  // `out` below does.
  std::jthread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
  });
  // fdopen takes over the descriptor, so fclose closes it too; out_pipe[0] has no stream and is
  // closed by hand.
  std::FILE* in = ::fdopen(in_pipe[0], "r");
  std::FILE* out = ::fdopen(out_pipe[1], "w");
  PipeRun run;
  run.result = serve_stdio(server, in, out);
  std::fclose(in);
  std::fclose(out);
  feeder.join();
  reader.join();
  ::close(out_pipe[0]);
  // The reader appends to this string until it is joined, so the move has to come after the join.
  run.output = std::move(output);
  return run;
}

TEST(StdioTransport, LineFraming) {
  McpServer server(std::make_shared<FakeBackend>());
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // Ten lines go in and five replies come out. The three lines of blanks or byte order marks, the
  // notification and nested(127), which parses but holds no request, get no reply.
  const std::string input = "\n   \n\xEF\xBB\xBF\xEF\xBB\xBF\n" +          // nothing
                            std::string("\xEF\xBB\xBF") + ping + "\r\n" +  // BOM, CRLF
                            " \xEF\xBB\xBF{}\n" +                          // BOM after a blank
                            R"({"method":"notifications/initialized"})"
                            "\n" +  // no reply
                            nested(127) +
                            "\n" + nested(128) + "\n" +  // depth limit
                            ping + "\n" +                //
                            "[" + ping + "]";            // a batch reply; no final line feed
  PipeRun run = run_over_pipes(server, input);
  ASSERT_TRUE(run.result) << run.result.error().to_string();
  EXPECT_EQ(run.output, pong + "\n" + parse_fault("expected value at line 1 column 1") + "\n" +
                            parse_fault("recursion limit exceeded at line 1 column 128") + "\n" +
                            pong + "\n[" + pong + "]\n");
}

// An id too wide for 64 bits comes back digit for digit, alone and in a batch; other ids as
// they were.
TEST(StdioTransport, IdsAreEchoedAsSent) {
  McpServer server(std::make_shared<FakeBackend>());
  StdioSession session;
  // The first two ids lie outside the 64-bit ranges, and 18446744073709551615 is the largest
  // unsigned 64-bit value. The quoted digits must stay a string.
  const struct {
    std::string id;
    std::string echoed;
  } cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210", "-98765432109876543210"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"\"123456789012345678901234567890\"", "\"123456789012345678901234567890\""},
  };
  for (const auto& c : cases) {
    // The id is pasted in as text, since a number type would already have lost digits before the
    // server saw them.
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":)" + c.id + "}";
    const std::string pong = R"({"id":)" + c.echoed + R"(,"jsonrpc":"2.0","result":{}})";
    EXPECT_EQ(answer_line(server, session, ping), pong) << c.id;
    // Both calls in the batch carry the same id, and each still gets its own reply.
    EXPECT_EQ(answer_line(server, session, "[" + ping + "," + ping + "]"),
              "[" + pong + "," + pong + "]")
        << c.id;
  }
}

TEST(StdioTransport, InvalidUtf8LineGetsAParseErrorAndServingGoesOn) {
  McpServer server(std::make_shared<FakeBackend>());
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it, so the second line is not UTF-8.
  // Its id cannot be read, hence the null in the reply.
  PipeRun run = run_over_pipes(
      server, "{\"id\":1,\"method\":\"ping\"}\n\"\xC3\x28\"\n{\"id\":2,\"method\":\"ping\"}\n");
  ASSERT_TRUE(run.result) << run.result.error().to_string();
  EXPECT_EQ(
      run.output,
      std::string("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n") +
          R"({"error":{"code":-32700,"message":"message is not UTF-8"},"id":null,"jsonrpc":"2.0"})" +
          "\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(StdioTransport, EmptyInputEndsCleanly) {
  McpServer server(std::make_shared<FakeBackend>());
  PipeRun run = run_over_pipes(server, "");
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.output, "");
}

TEST(StdioTransport, ClosedOutputIsAWriteErrorNotASignal) {
  // By default, writing to a pipe without a reader raises SIGPIPE and ends the process. With the
  // signal ignored the write fails with EPIPE, whose text is checked below.
  std::signal(SIGPIPE, SIG_IGN);
  McpServer server(std::make_shared<FakeBackend>());
  int in_pipe[2];
  int out_pipe[2];
  ASSERT_EQ(::pipe(in_pipe), 0);
  ASSERT_EQ(::pipe(out_pipe), 0);
  ::close(out_pipe[0]);
  // This short line fits into the pipe's buffer, so it can be written before anyone reads and
  // needs no feeder thread.
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  ::write(in_pipe[1], line.data(), line.size());
  ::close(in_pipe[1]);
  std::FILE* in = ::fdopen(in_pipe[0], "r");
  std::FILE* out = ::fdopen(out_pipe[1], "w");
  auto result = serve_stdio(server, in, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Broken pipe");
  std::fclose(in);
  std::fclose(out);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  return text;
}

// After the claim, the protocol's stream is the only way to the original standard output:
// printf, std::cout, a raw write to descriptor 1 and every logger land on standard error.
TEST(StandardOutputClaim, EverythingButTheProtocolGoesToStandardError) {
  int out_pipe[2];
  int err_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  ASSERT_EQ(::pipe(err_pipe), 0);
  // The claim rearranges process-wide descriptors and loggers, so it runs in a child and the test
  // runner keeps its own output.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Descriptors 1 and 2 are now the child's only ways into the pipes.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    // Made before the switch, so the switch must also reach loggers that already exist; the late
    // logger below covers those made afterwards.
    auto early = log::module_logger("quillmere::claim_test::early");
    log::send_all_to_stderr();
    std::FILE* protocol = claim_standard_output();
    // A code of its own tells a failed claim from other endings; the parent expects 0.
    if (!protocol) ::_exit(3);
    std::printf("stray printf\n");
    std::cout << "stray cout" << std::endl;
    (void)::write(STDOUT_FILENO, "stray write\n", 12);
    early->warn("early logger");
    log::module_logger("quillmere::claim_test::late")->warn("late logger");
    spdlog::warn("default logger");
    std::fputs("protocol line\n", protocol);
    // _exit does not flush stdio buffers, so without this the buffered text, the protocol line
    // included, would be lost.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's own write ends must be closed by now, or read_all would never meet the end.
  // Reading one pipe after the other works because the child's few short lines fit into the other
  // pipe's buffer.
  const std::string out = read_all(out_pipe[0]);
  const std::string err = read_all(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "protocol line\n");
  // These are searched for, not compared whole, because loggers may put more text around a
  // message.
  for (const char* stray : {"stray printf\n", "stray cout\n", "stray write\n", "early logger",
                            "late logger", "default logger"})
    EXPECT_NE(err.find(stray), std::string::npos) << stray << " in:\n" << err;
}

}  // namespace
}  // namespace quillmere::mcp
