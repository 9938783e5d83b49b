#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace lab_plv_desktop::testing {

namespace {

// Cap on bytes buffered while searching for a head terminator or a chunk line; a peer that sends
// more without one ends the connection.
constexpr std::size_t max_head_size = 64 * 1024;

// Used for header names and for values such as chunked or close. The unsigned char cast keeps
// tolower defined for bytes above 127.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs from both ends and a trailing CR, for header values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Only the phrase text is looked up; an unlisted code still sends its own number with the generic
// phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads from a connection with a carry-over buffer, so that bytes past one
// request stay for the next.
class Reader {
 public:
  // The Reader does not own fd; serve_connection closes it.
  explicit Reader(int fd) : fd_(fd) {}

  // The bytes up to and including `delimiter`, or nothing when the peer
  // closed or `limit` bytes arrived without it.
  std::optional<std::string> until(std::string_view delimiter, std::size_t limit) {
    // Searches the whole buffer each round. Bytes after the delimiter stay buffered for the next
    // call, such as a pipelined second request.
    for (;;) {
      if (auto at = buffer_.find(delimiter); at != std::string::npos) {
        std::string taken = buffer_.substr(0, at + delimiter.size());
        buffer_.erase(0, at + delimiter.size());
        return taken;
      }
      // limit is checked only after a search fails, so the buffer can exceed it by up to one recv
      // chunk before giving up.
      if (buffer_.size() > limit || !fill()) return std::nullopt;
    }
  }

  // Blocks until size bytes are buffered and returns nothing if the peer closes first, so a short
  // body fails the request.
  std::optional<std::string> exactly(std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    std::string taken = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return taken;
  }

 private:
  // One recv of at most 16 KiB, retried on EINTR. It returns false on orderly close or any other
  // error, including the shutdown issued by stop.
  bool fill() {
    char chunk[16384];
    for (;;) {
      ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int fd_;
  std::string buffer_;
};

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
// SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Parses "METHOD target HTTP/1.x" and the header lines of `head` (which ends
// in an empty line).
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  // The request line ends at the first CRLF, and method and target are split on its first two
  // spaces; for example, GET /a?b=1 HTTP/1.1 gives target /a?b=1 and path /a.
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  // path drops the query and is the key that handlers and request_count use.
  request.path = request.target.substr(0, request.target.find('?'));
  head.remove_prefix(line_end + 2);
  // Reader::until always leaves the head ending in a blank line, which stops this loop. A header
  // line without a colon rejects the whole request.
  while (!head.empty() && !head.starts_with("\r\n")) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Names are kept as sent and values are trimmed. Repeated headers are all kept in order, and
    // header() returns the first.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    head.remove_prefix(line_end + 2);
  }
  return request;
}

// Reads the request body that the head announces. False when the
// connection broke or the framing is malformed.
bool read_body(Reader& reader, int fd, RecordedRequest& request) {
  // Expect: 100-continue is answered only when a body is announced, and before reading it, so a
  // client waiting for the interim reply does not stall.
  auto expect = request.header("Expect");
  auto transfer_encoding = request.header("Transfer-Encoding");
  auto content_length = request.header("Content-Length");
  bool has_body = (transfer_encoding && equals_ignore_case(*transfer_encoding, "chunked")) ||
                  (content_length && *content_length != "0");
  if (has_body && expect && equals_ignore_case(*expect, "100-continue") &&
      !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  // Chunked framing wins over Content-Length, because this branch returns from inside its loop and
  // never reaches the length branch.
  if (transfer_encoding && equals_ignore_case(*transfer_encoding, "chunked")) {
    for (;;) {
      auto size_line = reader.until("\r\n", max_head_size);
      if (!size_line) return false;
      std::size_t size = 0;
      // The size is hex, read up to the first non-hex character, so any extension after it is
      // ignored; for example, 1a gives 26 bytes.
      if (std::sscanf(size_line->c_str(), "%zx", &size) != 1) return false;
      if (size == 0) {
        // Trailers, then the empty line.
        for (;;) {
          auto trailer = reader.until("\r\n", max_head_size);
          if (!trailer) return false;
          if (*trailer == "\r\n") return true;
        }
      }
      // Reads the data together with its trailing CRLF and keeps only the data bytes.
      auto data = reader.exactly(size + 2);
      if (!data) return false;
      request.body.append(*data, 0, size);
    }
  }
  // A non-numeric length fails the request; with neither a length nor chunked framing the body
  // stays empty.
  if (content_length) {
    std::size_t size = 0;
    if (std::sscanf(content_length->c_str(), "%zu", &size) != 1) return false;
    auto data = reader.exactly(size);
    if (!data) return false;
    request.body = std::move(*data);
  }
  return true;
}

std::string chunk_frame(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string frame(size);
  frame.append(bytes).append("\r\n");
  return frame;
}

}  // namespace

// Case-insensitive lookup that returns the first match.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

// A single-chunk body with one Content-Type header; framing and delays keep the defaults of
// ScriptedResponse.
ScriptedResponse ScriptedResponse::with_body(int status, std::string body, std::string content_type) {
  ScriptedResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body.push_back(BodyChunk{std::move(body)});
  return response;
}

// Builds a small HTML body plus a Location header, with status choosing the redirect code.
ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response = with_body(status, "<html><body>moved</body></html>", "text/html");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// Counts each chunk repeat times. The total is sent as Content-Length unless declared_length
// overrides it.
std::uint64_t ScriptedResponse::body_size() const {
  std::uint64_t size = 0;
  for (const auto& chunk : body) size += chunk.bytes.size() * chunk.repeat;
  return size;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. A failure of
// SO_REUSEADDR is ignored.
LoopbackHttpServer::LoopbackHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, once port_ and the wake pipe exist, because accept_loop polls the
  // pipe.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// stop returns early on its second call, so an explicit stop followed by destruction joins nothing
// twice.
LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttpServer::url(std::string_view path) const { return origin() + std::string(path); }

// Wraps a fixed response in a handler that returns a copy for every request to path.
void LoopbackHttpServer::respond(std::string path, ScriptedResponse response) {
  handle(std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

// Replaces any handler already set for path, matched exactly against the request path without its
// query.
void LoopbackHttpServer::handle(std::string path, Handler handler) {
  std::lock_guard guard(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

// Returns a copy taken under the lock, so callers can inspect it while connections keep appending.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

// Compares against path, not target, so a query string does not change the count.
std::size_t LoopbackHttpServer::request_count(std::string_view path) const {
  std::lock_guard guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& request) { return request.path == path; }));
}

// Order matters here. Setting stopping_ and shutting down open sockets makes blocked recv calls
// return; delayed senders are woken next, then poll through the pipe. The accept thread is joined
// before connection threads are collected, since none can be added once it ends. The file
// descriptors are closed last, when no thread uses them.
void LoopbackHttpServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(mutex_);
    // A second call returns here without joining again.
    if (stopping_) return;
    stopping_ = true;
    for (int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_changed_.notify_all();
  char wake = 1;
  // Retries the one-byte write only on EINTR; any byte in the pipe ends accept_loop.
  while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  accept_thread_.join();
  {
    // The accept thread has ended: no connection thread is added after this.
    std::lock_guard guard(mutex_);
    // The threads are swapped out under the lock but joined outside it, because each connection
    // thread takes mutex_ to erase its fd.
    connections.swap(connection_threads_);
  }
  for (auto& thread : connections) thread.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

// Blocks on the listening socket and the wake pipe together, with no timeout.
void LoopbackHttpServer::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte takes priority over a pending connection.
    if (watched[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    std::lock_guard guard(mutex_);
    // Checked under the same lock stop uses, so a connection accepted during stop is closed. It
    // never gets a thread whose socket stop would miss.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_connections_.insert(fd);
    connection_threads_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// Sleeps up to delay and is woken early by stop; it returns true while still running. A zero delay
// only checks the flag.
bool LoopbackHttpServer::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() > 0) stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

// Records the request before dispatch, even for unknown paths. The handler is copied and called
// outside the lock, so a slow handler does not block other connections or test calls.
ScriptedResponse LoopbackHttpServer::response_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
    if (auto found = handlers_.find(request.path); found != handlers_.end()) handler = found->second;
  }
  if (!handler) return ScriptedResponse::with_body(404, "not found", "text/plain");
  return handler(request);
}

// Serves requests one after another on a connection until one of four things happens: the peer
// closes, a request says Connection: close, a response must end by closing, or stop interrupts.
void LoopbackHttpServer::serve_connection(int fd) {
  Reader reader(fd);
  for (bool keep_alive = true; keep_alive;) {
    auto head = reader.until("\r\n\r\n", max_head_size);
    if (!head) break;
    auto request = parse_head(*head);
    if (!request || !read_body(reader, fd, *request)) break;
    ScriptedResponse response = response_for(*request);

    auto connection = request->header("Connection");
    // until_close framing and drop_after_body both end the body by closing the socket, so the
    // connection cannot be reused.
    keep_alive = !(connection && equals_ignore_case(*connection, "close")) &&
                 response.framing != BodyFraming::until_close && !response.drop_after_body;

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out.append(reason_phrase(response.status)).append("\r\n");
    for (const auto& [name, value] : response.headers) out.append(name).append(": ").append(value).append("\r\n");
    // declared_length is used when set, even if it differs from the bytes actually sent.
    // until_close framing sends no length header.
    if (response.framing == BodyFraming::content_length) {
      out.append("Content-Length: ")
          .append(std::to_string(response.declared_length.value_or(response.body_size())))
          .append("\r\n");
    } else if (response.framing == BodyFraming::chunked) {
      out.append("Transfer-Encoding: chunked\r\n");
    }
    if (!keep_alive) out.append("Connection: close\r\n");
    out.append("\r\n");
    // head_delay passes before any byte of the response is written.
    if (!wait_or_stop(response.head_delay) || !send_all(fd, out)) break;
    // HEAD gets the head only, and the loop then reads the next request.
    if (request->method == "HEAD") continue;

    bool sent = true;
    for (const auto& chunk : response.body) {
      if (!(sent = wait_or_stop(chunk.delay))) break;
      // before_send runs after the chunk's delay and before its bytes, once per chunk whatever its
      // repeat count.
      if (chunk.before_send) chunk.before_send();
      for (std::size_t i = 0; sent && i < chunk.repeat; ++i) {
        // In chunked mode an empty chunk sends no frame, since a zero-size frame would end the
        // body.
        sent = response.framing == BodyFraming::chunked ? (chunk.bytes.empty() || send_all(fd, chunk_frame(chunk.bytes)))
                                                        : send_all(fd, chunk.bytes);
      }
      if (!sent) break;
    }
    if (!sent) break;
    // The terminating zero chunk is left out when drop_after_body is set, so the client sees the
    // body cut short.
    if (response.framing == BodyFraming::chunked && !response.drop_after_body && !send_all(fd, "0\r\n\r\n")) break;
  }
  {
    // The fd is erased before it is closed, so stop never shuts down an fd number that has already
    // been reused.
    std::lock_guard guard(mutex_);
    open_connections_.erase(fd);
  }
  ::close(fd);
}

}  // namespace lab_plv_desktop::testing
