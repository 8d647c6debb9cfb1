/*
 * Runs the HTTP transport on a real loopback port and checks its replies, often byte for byte. The
 * fixture binds, serves on a second thread and waits for the health route to answer before a test
 * sends anything. Ordinary cases go through an httplib client; cases that depend on exact bytes,
 * unfinished requests or connection closing write to a raw socket. The backend behind the
 * transport is a recording fake, so a test can also check which requests got as far as a tool. The
 * last tests bind a transport without serving it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fake_backend.hpp"
#include "mcp/http_transport.hpp"
#include "support/eventually.hpp"
#include "support/raw_connection.hpp"

namespace quillmere::mcp {
namespace {

using quillmere::testing::RawConnection;
using testing::FakeBackend;

// A transport on a free loopback port, served on its own thread.
class Http : public ::testing::Test {
 protected:
  // Binding to port 0 lets the kernel pick a free port, so tests can run side by side; the client
  // must therefore be created after bind, when the port is known.
  void SetUp() override {
    auto bound = transport.bind("127.0.0.1:0");
    ASSERT_TRUE(bound) << bound.error().message();
    serving = std::jthread([this] { (void)transport.run(); });
    c = std::make_unique<httplib::Client>("127.0.0.1", transport.port());
    c->set_read_timeout(10, 0);
    // run() starts on another thread, so the first requests may come too early; this retries every
    // 10 ms for up to 10 s.
    ASSERT_TRUE(quillmere::testing::eventually([this] { return bool(c->Get("/healthz")); },
                                               std::chrono::seconds(10),
                                               std::chrono::milliseconds(10)));
  }
  // The serving thread ignores its stop token, so the join in its destructor would wait forever
  // unless run() is made to return here.
  void TearDown() override { transport.stop(); }

  httplib::Result post(const std::string& body, httplib::Headers headers = {}) {
    return c->Post("/mcp", headers, body, "application/json");
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  http::HttpTransport transport{backend};
  // Declared after the transport so that it is destroyed, and thereby joined, first; the thread
  // uses the transport until run() returns.
  std::jthread serving;
  std::unique_ptr<httplib::Client> c;
};

// Longer than the transport's deadline for reading one request.
constexpr auto kRequestReadWait = http::kRequestReadTime + std::chrono::seconds(4);

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Replies are compared as text, so the keys stand in the alphabetical order the server writes them
// in, not in the order of the request.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// The message is pasted in without JSON escaping, so it must not contain quotes, backslashes or
// control characters. The id is null because these errors are not tied to a request id.
std::string error_body(int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"("},"id":null,"jsonrpc":"2.0"})";
}

// Frames data as one HTTP chunk: the length in hex, a line break, the data, a line break. Ten
// bytes get the prefix "a", 1 MiB gets "100000". Empty data would give "0" and two line breaks,
// which ends the body.
std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Asks for the connection to be closed so that a test can read until the end of the stream instead
// of parsing the reply's length.
const std::string kChunkedHead =
    "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

// An allowed origin is plain http, a loopback name in any case and an optional port, with nothing
// after it.
TEST_F(Http, OriginRule) {
  for (const char* allowed : {"http://127.0.0.1", "http://localhost:3939", "HTTP://LOCALHOST",
                              "http://[::1]:8080", "http://127.0.0.1:65535"}) {
    auto r = post(kPing, {{"Origin", allowed}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << allowed;
  }
  // Near misses of the allowed form: a trailing blank or slash, another scheme, a longer host that
  // starts like an allowed one, a colon without a port, a six-digit port, user info. The empty
  // value counts as a present but refused origin, unlike a missing header.
  for (const char* refused :
       {"", "null", "http://localhost ", "NULL", "https://localhost", "http://localhost:3939/",
        "http://localhostx", "http://127.0.0.10", "http://127.0.0.1:", "http://127.0.0.1:3939/mcp",
        "http://127.0.0.1:123456", "http://user@localhost", "http://evil.example",
        "http://localhost\xC3\xA9"}) {
    auto r = post(kPing, {{"Origin", refused}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << refused;
    EXPECT_EQ(r->body, error_body(-32600, "requests from non-local origins are rejected"));
    // Refusals carry the CORS header as well; without it a browser would hide the status and
    // message from the calling page.
    EXPECT_EQ(r->get_header_value("access-control-allow-origin"), "*");
  }
  // Clients that are not browsers usually send no Origin, so its absence must not be refused.
  auto r = post(kPing);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kPong);
  EXPECT_EQ(r->get_header_value("content-type"), "application/json");
}

TEST_F(Http, HeadersAreReadAsTheyCameOnTheWire) {
  // Sends one ping on a fresh connection with the given header lines placed after Host. Each line
  // in fields must bring its own line break, or it would run into Content-Length.
  const auto send = [&](const std::string& fields) {
    RawConnection raw(transport.port());
    raw.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "Content-Length: " +
             std::to_string(kPing.size()) + "\r\nConnection: close\r\n\r\n" + kPing);
    return raw.receive_until_closed(std::chrono::seconds(10));
  };
  using ::testing::StartsWith;
  // A header that is present but blank must not be mistaken for a missing one, which would be let
  // through.
  EXPECT_THAT(send("Origin:\r\n"), StartsWith("HTTP/1.1 403"));
  EXPECT_THAT(send("Origin: \t\r\n"), StartsWith("HTTP/1.1 403"));
  // A name matches in any case; a repeated Origin is refused, whichever copy is allowed.
  EXPECT_THAT(send("origin: http://localhost\r\n"), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(send("origin: http://localhost\r\nOrigin: http://evil\r\n"),
              StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(send("ORIGIN: http://evil\r\nOrigin: http://localhost\r\n"),
              StartsWith("HTTP/1.1 400"));
  // Percent escapes are not decoded.
  EXPECT_THAT(send("Origin: http%3A%2F%2Flocalhost\r\n"), StartsWith("HTTP/1.1 403"));
  // The offending value is quoted at the end of the message, so for an empty value the text stops
  // right after the colon and blank.
  const std::string version_reply = send("MCP-Protocol-Version:\r\n");
  EXPECT_THAT(version_reply, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(version_reply,
              ::testing::EndsWith(error_body(-32600, "unsupported MCP-Protocol-Version: ")));
  // Blanks between the colon and the value are not part of the value, so three of them do no harm.
  EXPECT_THAT(send("MCP-Protocol-Version:   2025-06-18\r\n"), StartsWith("HTTP/1.1 200"));
  // A head too long to keep is refused before anything else.
  std::string padding;
  // Each round adds 1009 bytes (7 for the name, 1000 for the value, 2 for the line break), so the
  // padding alone ends up past the limit.
  while (padding.size() <= http::kMaxRequestHeadBytes)
    padding += "X-Pad: " + std::string(1000, 'x') + "\r\n";
  EXPECT_THAT(send(padding), StartsWith("HTTP/1.1 431"));
  // The accepted requests were pings, which are answered without calling a tool.
  EXPECT_TRUE(backend->calls.empty());
}

// The body byte FF is not valid UTF-8, so a request carrying it fails at least one check. The
// error that comes back shows which check ran first: origin, then protocol version, then the body.
TEST_F(Http, ChecksInOrder) {
  auto r = post("\xFF", {{"Origin", "http://evil"}});
  EXPECT_EQ(r->status, 403);
  // The value is taken as sent: blanks after it and an empty value are refused.
  for (const char* refused : {"2025-06-18x", "2025-06-18 ", "2025-06-18\t", ""}) {
    r = post("\xFF", {{"MCP-Protocol-Version", refused}});
    EXPECT_EQ(r->status, 400) << refused;
    // The value is echoed unchanged, including a trailing blank or tab.
    EXPECT_EQ(Json::parse(r->body)["error"]["message"],
              std::string("unsupported MCP-Protocol-Version: ") + refused);
  }
  r = post(kPing, {{"MCP-Protocol-Version", "2025-06-18"}});
  EXPECT_EQ(r->status, 200);
  r = post(kPing, {{"MCP-Protocol-Version", "2025-06-18\xC3\xA9"}});
  EXPECT_EQ(r->status, 200);  // not printable ASCII: treated as absent
  r = post(kPing, {{"MCP-Protocol-Version", "2025-03-26"}});
  EXPECT_EQ(r->status, 200);
  r = post("\xFF");
  EXPECT_EQ(r->body, error_body(-32700, "request body is not UTF-8"));
  // Leading byte order marks are skipped, even when there are two of them.
  r = post("\xEF\xBB\xBF\xEF\xBB\xBF" + kPing);
  EXPECT_EQ(r->body, kPong);
  r = post("   ");
  EXPECT_EQ(r->status, 400);
  // The column counts the characters read: three blanks are used up before the input ends, hence
  // column 3. In the next case the second object starts at column 4.
  EXPECT_EQ(r->body,
            error_body(-32700, "JSON parse failed: EOF while parsing a value at line 1 column 3"));
  r = post("{} {}");
  EXPECT_EQ(r->body,
            error_body(-32700, "JSON parse failed: trailing characters at line 1 column 4"));
  // The brackets balance, so depth is the sole reason to refuse: the 128th opening bracket, at
  // column 128, is one level too many.
  r = post(std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(r->body,
            error_body(-32700, "JSON parse failed: recursion limit exceeded at line 1 column 128"));
}

TEST_F(Http, BatchesAndNotifications) {
  auto r = post("[]");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, error_body(-32600, "empty batch request"));
  // Entries without an id are notifications and get no reply, even for a method that normally
  // returns a result. With nothing to send back the answer is 202 without body or content type.
  r = post(R"([{"method":"notifications/initialized"},{"method":"ping"}])");
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(r->has_header("content-type"));
  EXPECT_EQ(r->get_header_value("access-control-allow-origin"), "*");
  // Four entries give two replies: the ping with id 1 and the unknown method with id "b". The ping
  // without an id and the bare 5 add nothing.
  r = post(R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":"b","method":"nope"},5])");
  EXPECT_EQ(r->status, 200);
  Json replies = Json::parse(r->body);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[1]["error"]["code"], -32601);
  r = post(R"({"method":"ping"})");
  EXPECT_EQ(r->status, 202);
  // An unknown method is an error inside the JSON-RPC reply, not of the HTTP exchange, so the
  // status stays 200.
  r = post(R"({"id":1,"method":"nope"})");
  EXPECT_EQ(r->status, 200);
}

TEST_F(Http, BatchesFollowTheProtocolVersionHeader) {
  const std::string batch = R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])";
  // Here the empty string means that no header is sent at all; sending an empty header would be
  // refused with 400.
  for (const char* version : {"", "2025-03-26", "2024-11-05"}) {
    httplib::Headers headers;
    if (*version) headers.emplace("MCP-Protocol-Version", version);
    auto r = post(batch, headers);
    EXPECT_EQ(r->status, 200) << version;
    EXPECT_EQ(Json::parse(r->body).size(), 2u) << version;
  }
  auto r = post(batch, {{"MCP-Protocol-Version", "2025-06-18"}});
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body)["error"]["code"], -32600);
  EXPECT_THAT(r->body, ::testing::HasSubstr("batch requests are not supported in protocol "
                                            "version 2025-06-18"));
  // The empty batch is detected before the version rule, so it gets the same message under every
  // version.
  r = post("[]", {{"MCP-Protocol-Version", "2025-06-18"}});
  EXPECT_EQ(r->body, error_body(-32600, "empty batch request"));
  EXPECT_TRUE(backend->calls.empty());
}

TEST_F(Http, BodyLimit) {
  std::string big =
      R"({"id":1,"method":"ping","pad":")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  // The body size is checked before the origin: this request breaks both rules and gets 413, not
  // 403. That reply is plain text and has no CORS header.
  auto r = post(big, {{"Origin", "http://evil"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_FALSE(r->has_header("access-control-allow-origin"));
  // The limit is inclusive: a body of exactly 2 MiB is read.
  std::string exact = R"({"id":1,"method":"ping","pad":")";
  // Fills up to the limit: 2097152 bytes minus the 31 already there minus the closing quote and
  // brace leaves 2097119 filler characters.
  exact += std::string(2 * 1024 * 1024 - exact.size() - 2, 'x') + "\"}";
  r = post(exact);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Http, OtherRoutes) {
  auto r = c->Get("/mcp");
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body,
            error_body(-32601, "this server only provides POST /mcp (no server-sent stream)"));
  r = c->Delete("/mcp");
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, error_body(-32601, "this server keeps no session; DELETE is meaningless"));
  r = c->Options("/mcp");
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("access-control-allow-methods"), "POST, GET, DELETE, OPTIONS");
  EXPECT_EQ(r->get_header_value("access-control-allow-headers"),
            "content-type, mcp-protocol-version, accept");
  EXPECT_EQ(r->get_header_value("access-control-max-age"), "600");
  EXPECT_EQ(r->get_header_value("access-control-allow-origin"), "*");
  r = c->Get("/healthz");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_FALSE(r->has_header("access-control-allow-origin"));
  EXPECT_EQ(c->Options("/healthz")->status, 405);
  // Methods without a reply of their own get a bare 405 with no JSON error, unlike GET and DELETE
  // above.
  r = c->Put("/mcp", "x", "text/plain");
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(c->Get("/other")->status, 404);
}

TEST_F(Http, ConcurrentToolCalls) {
  std::vector<std::jthread> clients;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      // Every thread has its own client, so the calls overlap in the server instead of queueing on
      // one connection.
      httplib::Client own("127.0.0.1", transport.port());
      for (int i = 0; i < 10; ++i) {
        auto r =
            own.Post("/mcp", R"({"id":1,"method":"tools/call","params":{"name":"index_status"}})",
                     "application/json");
        if (r && r->status == 200) ++ok;
      }
    });
  // Destroying the threads joins them, so both counts are final: 8 threads times 10 calls. Finding
  // all 80 audit entries now also requires that an entry is written before its reply goes out.
  clients.clear();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(backend->audits.size(), 80u);
}

TEST_F(Http, HostRule) {
  for (const char* allowed :
       {"127.0.0.1", "localhost", "LocalHost:3939", "[::1]", "[::1]:80", "127.0.0.1:65535"}) {
    auto r = post(kPing, {{"Host", allowed}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << allowed;
  }
  for (const char* refused :
       {"evil.example", "evil.example:3939", "localhost.evil.example", "127.0.0.1.nip.io",
        "127.0.0.2", "localhost:", "localhost:123456", "[::2]", "0.0.0.0"}) {
    auto r = post(kPing, {{"Host", refused}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << refused;
    EXPECT_EQ(r->body, error_body(-32600, "requests for a non-local Host are rejected"));
  }
  // A request without a Host header (HTTP/1.0 style) is refused too.
  RawConnection raw(transport.port());
  ASSERT_TRUE(raw.send("POST /mcp HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(kPing.size()) + "\r\n\r\n" + kPing));
  EXPECT_THAT(raw.receive_until_closed(std::chrono::seconds(5)),
              ::testing::StartsWith("HTTP/1.1 403"));
  EXPECT_EQ(backend->audits.size(), 0u);
}

TEST_F(Http, ChunkedBodiesFollowTheSameLimit) {
  // Under the limit a chunked body is read like any other.
  RawConnection small(transport.port());
  // The ping is split after 10 bytes, so neither chunk is valid JSON alone and the server has to
  // join them before parsing.
  ASSERT_TRUE(small.send(kChunkedHead + chunk(kPing.substr(0, 10)) + chunk(kPing.substr(10)) +
                         "0\r\n\r\n"));
  const std::string reply = small.receive_until_closed(std::chrono::seconds(6));
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(reply, ::testing::EndsWith(kPong));

  // Over it the request is refused as soon as the limit passes, and the connection closes
  // although the client never finished its body.
  RawConnection big(transport.port());
  ASSERT_TRUE(big.send(kChunkedHead));
  const std::string mebibyte(1024 * 1024, ' ');
  // Three chunks of 1 MiB pass the 2 MiB limit, and the terminating zero chunk is never sent. A
  // server that waited for the end of the body before checking would not answer.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(big.send(chunk(mebibyte)));
  bool closed = false;
  const std::string refusal = big.receive_until_closed(std::chrono::seconds(8), &closed);
  EXPECT_THAT(refusal, ::testing::StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(refusal,
              ::testing::EndsWith("Failed to buffer the request body: length limit exceeded"));
  EXPECT_TRUE(closed);
}

TEST_F(Http, SlowAndIdleConnectionsDoNotStallOthers) {
  // Connections that announce a body and never send it, and connections trickling their
  // headers, more than the library's default worker count.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  // Each of these 40 requests has a complete head but none of its 100 body bytes, so a worker
  // reading it has to wait.
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(transport.port()));
    ASSERT_TRUE(stalled.back()->connected());
    stalled.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n");
  }
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 24; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(transport.port()));
    trickling.back()->send("POST /mcp HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::jthread trickler([&] {
    // One byte per connection every 250 ms for up to 60 rounds, about 15 s. The steady bytes would
    // keep resetting a timeout between reads, so what ends these requests must be a limit on the
    // whole request. The round limit also bounds the final join if an assertion leaves the test
    // early.
    for (int round = 0; !done && round < 60; ++round) {
      for (auto& connection : trickling) connection->send("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // The listening socket hands connections over in the order they came, so the stalled ones
  // hold their workers before the normal client's is accepted.
  httplib::Client normal("127.0.0.1", transport.port());
  // Well under the 10 s a stalled request may hold its worker, with room for a loaded machine.
  normal.set_connection_timeout(5, 0);
  normal.set_read_timeout(5, 0);
  for (int i = 0; i < 5; ++i) {
    auto r = normal.Post("/mcp", kPing, "application/json");
    ASSERT_TRUE(r) << "request " << i << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->body, kPong);
  }
  // A request still unread when its time is up ends its connection.
  bool closed = false;
  trickling.front()->receive_until_closed(kRequestReadWait, &closed);
  // Lets the trickler leave its loop; its destructor joins it before the connections it writes to
  // are destroyed.
  done = true;
  EXPECT_TRUE(closed);
}

TEST_F(Http, OneConnectionCarriesManyRequests) {
  constexpr int kRequests = 50;
  const std::string request =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kPing.size()) +
      "\r\n";
  std::string pipelined;
  // Just the last request asks for the connection to close. If an earlier one did, the server
  // would drop the rest; if none did, reading until the close would run into its timeout.
  for (int i = 0; i < kRequests; ++i)
    pipelined += request + (i + 1 == kRequests ? "Connection: close\r\n" : "") + "\r\n" + kPing;
  RawConnection raw(transport.port());
  ASSERT_TRUE(raw.send(pipelined));
  const std::string replies = raw.receive_until_closed(std::chrono::seconds(20));
  size_t answered = 0;
  // Counts the replies by their body, which appears once in each; the search resumes one character
  // past the previous hit.
  for (size_t at = replies.find(kPong); at != std::string::npos; at = replies.find(kPong, at + 1))
    ++answered;
  EXPECT_EQ(answered, size_t(kRequests));
}

// A fleet of agents, each keeping its connection, all connecting at once.
TEST_F(Http, AFleetOfClientsIsServedWithoutLoss) {
  constexpr int kClients = 100;
  constexpr int kCallsEach = 20;
  std::atomic<int> ok{0};
  {
    // Leaving this block joins all clients, so the total read below is final: 100 clients times 20
    // calls, 2000 good replies.
    std::vector<std::jthread> clients;
    for (int t = 0; t < kClients; ++t)
      clients.emplace_back([&] {
        httplib::Client own("127.0.0.1", transport.port());
        // Holds one connection open across the 20 calls, so up to 100 connections are open at the
        // same time.
        own.set_keep_alive(true);
        own.set_read_timeout(20, 0);
        for (int i = 0; i < kCallsEach; ++i) {
          auto r = own.Post("/mcp", kPing, "application/json");
          if (r && r->status == 200 && r->body == kPong) ++ok;
        }
      });
  }
  EXPECT_EQ(ok.load(), kClients * kCallsEach);
}

// The listening socket of the transport in this process.
int listening_socket(int port) {
  // Linux lists each open descriptor of the process here under its number. Entries that are not
  // sockets make getsockopt fail and are skipped, as are sockets that do not listen.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
      continue;
    sockaddr_in address{};
    // The earlier call overwrote length with the size of its own result, so it is set again for
    // the address. The port arrives in network byte order.
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      return fd;
  }
  return -1;
}

TEST(HttpBind, TheListenQueueHoldsAFleetOfConnections) {
  // The transport is bound but never run, so the socket must already be listening once bind
  // returns.
  http::HttpTransport transport(std::make_shared<FakeBackend>());
  ASSERT_TRUE(transport.bind("127.0.0.1:0"));
  const int fd = listening_socket(transport.port());
  ASSERT_GE(fd, 0);
  tcp_info info{};
  socklen_t length = sizeof info;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  // For a listening socket the kernel reports its queue's capacity here.
  EXPECT_GE(info.tcpi_sacked, 128u);
}

TEST(HttpBind, PortInUse) {
  http::HttpTransport first(std::make_shared<FakeBackend>());
  ASSERT_TRUE(first.bind("127.0.0.1:0"));
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  http::HttpTransport second(std::make_shared<FakeBackend>());
  // The first transport still holds the port. Linux would let both listen if both sockets set
  // SO_REUSEPORT, and clients would then be spread over two servers without any error.
  auto bound = second.bind(address);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(),
            "could not listen on " + address + " (is the port in use?): Address already in use");
}

}  // namespace
}  // namespace quillmere::mcp
