// The test server itself, spoken to byte by byte over a raw socket, so that
// the tests built on it can trust its framing and its request record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "loopback_http_server.hpp"

namespace lab_plv_desktop {
namespace {

using testing::BodyChunk;
using testing::BodyFraming;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Sends `request_bytes` on a new connection, ends the sending side and
// returns everything the server sent until it closed the connection.
std::string exchange(const LoopbackHttpServer& server, const std::string& request_bytes) {
  // SOCK_CLOEXEC keeps the socket out of programs exec'd meanwhile by other threads.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());
  std::string received;
  // If connect or the full send fails, nothing is read and an empty string is returned.
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request_bytes.data(), request_bytes.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request_bytes.size())) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // After the write side is shut down, the server sees end of input. Reading continues until it
    // closes the connection or recv fails.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, got);
  }
  ::close(fd);
  return received;
}

TEST(LoopbackHttpServer, ServesAndRecordsEveryRequestOfAKeepAliveConnection) {
  LoopbackHttpServer server;
  server.respond("/a", ScriptedResponse::with_body(200, "A", "text/plain"));
  server.handle("/echo", [](const RecordedRequest& request) { return ScriptedResponse::with_body(201, request.body); });

  // Four requests share one connection. The second sends Expect: 100-continue, the third uses
  // chunked encoding with a chunk extension, and the fourth asks for a path with no script.
  std::string received = exchange(server,
                                   "GET /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test:  yes \r\n\r\n"
                                   "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello"
                                   "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3;ext=1\r\nllo\r\n0\r\n\r\n"
                                   "GET /nowhere HTTP/1.1\r\n\r\n");

  // The interim "100 Continue" comes before the echo's final response. Echo responses get
  // application/octet-stream by default, and an unscripted path gets 404 "not found".
  EXPECT_EQ(received,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nA"
            "HTTP/1.1 100 Continue\r\n\r\n"
            "HTTP/1.1 201 Created\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\nhello"
            "HTTP/1.1 201 Created\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\nhello"
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?x=1");
  EXPECT_EQ(requests[0].path, "/a");
  // Header lookup ignores case and trims the surrounding spaces of "  yes ".
  EXPECT_EQ(requests[0].header("x-test"), "yes");
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1");
  // An absent header gives std::nullopt.
  EXPECT_EQ(requests[0].header("Missing"), std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "hello");
  EXPECT_EQ(requests[2].body, "hello");
  EXPECT_EQ(requests[3].path, "/nowhere");
  // request_count counts requests by path, so both echo requests are counted.
  EXPECT_EQ(server.request_count("/echo"), 2u);
}

TEST(LoopbackHttpServer, FramesBodiesAsScripted) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string expected;
  };
  ScriptedResponse chunked;
  chunked.framing = BodyFraming::chunked;
  // The second field repeats a piece: "c" with 2 becomes two 1-byte chunks. The empty piece sends
  // nothing, since a zero-size chunk would end the body early.
  chunked.body = {BodyChunk{"ab"}, BodyChunk{"", 1, std::chrono::milliseconds(5)}, BodyChunk{"c", 2}};
  ScriptedResponse chunked_cut = chunked;
  // With drop_after_body, "Connection: close" is sent and the terminating zero chunk is left out.
  chunked_cut.drop_after_body = true;
  ScriptedResponse until_close;
  // until_close sends no length header, and the end of the body is the closed connection.
  until_close.framing = BodyFraming::until_close;
  until_close.body = {BodyChunk{"abc"}};
  ScriptedResponse short_body;
  short_body.body = {BodyChunk{"abc"}};
  // Ten bytes are declared but only three are sent before the drop.
  short_body.declared_length = 10;
  short_body.drop_after_body = true;
  // A redirect carries a 31-byte HTML body with a Content-Length.
  ScriptedResponse moved = ScriptedResponse::redirect(302, "/elsewhere");
  const std::vector<Case> cases{
      {"chunked", chunked, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n1\r\nc\r\n0\r\n\r\n"},
      {"chunked, cut off", chunked_cut,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nab\r\n1\r\nc\r\n1\r\nc\r\n"},
      {"until close", until_close, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc"},
      {"shorter than declared", short_body, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc"},
      {"redirect", moved,
       "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nLocation: /elsewhere\r\nContent-Length: 31\r\n\r\n"
       "<html><body>moved</body></html>"},
  };
  LoopbackHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is re-scripted for each case on the same server, and the expected text shows the
    // latest script is the one served.
    server.respond("/r", c.response);
    EXPECT_EQ(exchange(server, "GET /r HTTP/1.1\r\n\r\n"), c.expected);
  }
}

TEST(LoopbackHttpServer, StoppingCutsASlowResponseShort) {
  auto server = std::make_unique<LoopbackHttpServer>();
  // The flag is shared with the server thread that runs before_send.
  auto started = std::make_shared<std::atomic<bool>>(false);
  ScriptedResponse slow;
  BodyChunk second{"b"};
  // Set just before the second piece goes out, after the first one was sent.
  second.before_send = [started] { started->store(true); };
  // The third piece waits an hour, so only stop() can end the response.
  slow.body = {BodyChunk{"a"}, second, BodyChunk{"c", 1, std::chrono::hours(1)}};
  server->respond("/slow", slow);
  std::string received;
  std::thread client([&] { received = exchange(*server, "GET /slow HTTP/1.1\r\n\r\n"); });
  while (!started->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  server->stop();
  client.join();

  // Content-Length 3 is declared but only "ab" arrives, because stopping closed the connection.
  EXPECT_EQ(received, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab");
}

}  // namespace
}  // namespace lab_plv_desktop
