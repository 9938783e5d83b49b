// A real HTTP/1.1 server on 127.0.0.1 for integration tests, with scripted
// responses per path and a record of every request it received.
//
// Usage:
//   LoopbackHttpServer server;                       // listening on an ephemeral port
//   server.respond("/models/ggml-base.bin",
//                  ScriptedResponse::with_body(200, "model bytes"));
//   ScriptedResponse slow;
//   slow.body = {{"abc"}, {"def", 1, std::chrono::milliseconds(50)}};
//   slow.framing = BodyFraming::chunked;
//   server.respond("/slow", slow);
//   fetch(server.url("/slow"));                      // the code under test
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//   // the destructor stops the server and joins its threads
//
// Each connection is served on its own thread; a connection carries several
// requests (keep-alive) unless a side asks to close. Paths without a script
// get 404 with the body "not found". Plain POSIX sockets, no dependencies.
// All member functions are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lab_plv_desktop::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server parsed it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // the target up to "?"
  HttpHeaders headers; // in the order received, names as sent
  std::string body;    // decoded from Content-Length or chunked framing

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// One piece of a response body. An empty piece sends nothing (in chunked
// framing an empty chunk would end the body), but its delay and hook still run.
struct BodyChunk {
  std::string bytes;
  // The bytes are sent this many times in a row, each time as one send() (and
  // one chunk in chunked framing): a large body without a large buffer.
  std::size_t repeat = 1;
  // Waited before the piece is sent (once, not per repetition).
  std::chrono::milliseconds delay{0};
  // Runs on the connection's thread after the delay and before the piece is
  // sent; may block (e.g. until the client has consumed the previous piece)
  // but must return on its own: stopping the server does not interrupt it.
  std::function<void()> before_send;
};

enum class BodyFraming {
  content_length,  // "Content-Length" (the body's size, or `declared_length`)
  chunked,         // "Transfer-Encoding: chunked", no length
  until_close,     // neither header: the body ends when the connection closes
};

struct ScriptedResponse {
  int status = 200;
  HttpHeaders headers;  // sent as given, after the status line
  std::vector<BodyChunk> body;
  BodyFraming framing = BodyFraming::content_length;
  // With content_length framing: the length announced instead of the body's
  // size (announce more and set `drop_after_body` for a truncated body).
  std::optional<std::uint64_t> declared_length;
  // Close the connection right after the last piece: no chunked terminator,
  // no further requests on the connection.
  bool drop_after_body = false;
  // Waited after the request was read, before the status line is sent.
  std::chrono::milliseconds head_delay{0};

  // A complete response with one body piece and a Content-Type.
  static ScriptedResponse with_body(int status, std::string body,
                                    std::string content_type = "application/octet-stream");
  // `status` (301, 302, 303, 307, 308) with a Location header.
  static ScriptedResponse redirect(int status, std::string location);

  std::uint64_t body_size() const;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Binds 127.0.0.1 on an ephemeral port and starts serving. Throws
  // std::runtime_error when the socket cannot be set up.
  LoopbackHttpServer();
  // stop().
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // origin() + path
  std::string url(std::string_view path) const;

  // Every request whose path is `path` gets `response` (replacing an earlier script).
  void respond(std::string path, ScriptedResponse response);
  // Every request whose path is `path` gets what `handler` returns; it runs on
  // the connection's thread, after the request was recorded.
  void handle(std::string path, Handler handler);

  // The requests received so far, in order of arrival (recorded once their
  // body was read, before the response is sent).
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(std::string_view path) const;

  // Stops accepting, cuts open connections, cuts delays short and joins every
  // thread. Idempotent.
  void stop();

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool wait_or_stop(std::chrono::milliseconds delay);
  ScriptedResponse response_for(const RecordedRequest& request);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_connections_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

}  // namespace lab_plv_desktop::testing
