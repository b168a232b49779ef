/*
 * A small HTTP/1.1 test server with optional TLS. An acceptor thread takes connections from the
 * listener and gives each its own thread. That thread does the TLS handshake if there is one, then
 * reads request heads and skips any body. It records each request and picks an answer from the
 * handler, the per-path scripts or the fallback. It writes the answer with optional compression,
 * delay, dripping or a stall mid-body. The request log, scripts, handler and connection list are
 * guarded by mutex_. Every wait polls the atomic stopping_ in slices, so the destructor can end
 * all threads: it sets the flag, shuts the sockets, wakes and joins the acceptor, then destroys
 * the connections, which joins their threads.
 */
#include "tests/support/fake_site.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/fake_site_socket.h"
#include "tests/support/test_certificates.h"

namespace mirava::testing {

namespace {

// Each byte goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values; used for case-insensitive header names and the Connection value.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Compresses everything in one deflate call with Z_FINISH. window_bits picks the wrapper: 15 gives
// the zlib format, 15 + 16 gives gzip.
std::string Compress(std::string_view data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound is the largest size the compressed data can take, so a single Z_FINISH call can
  // end the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // The buffer is trimmed to what deflate wrote, and deflateEnd runs before any throw, so the
  // stream's memory is freed either way.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

}  // namespace

// Linear scan with case-insensitive names; with duplicate headers the first one wins, and an
// absent header gives nullopt.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : Headers) {
    if (Lower(key) == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

FakeResponse FakeResponse::Page(std::string body) {
  FakeResponse response;
  response.Headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.Body = std::move(body);
  return response;
}

// An empty reason makes ServeConnection take the phrase from StandardReason.
FakeResponse FakeResponse::Error(int status, std::string reason) {
  FakeResponse response;
  response.Status = status;
  response.Reason = std::move(reason);
  response.Body = "<html><body>error</body></html>";
  return response;
}

FakeResponse FakeResponse::Redirect(std::string location, int status) {
  FakeResponse response;
  response.Status = status;
  response.Headers.emplace_back("Location", std::move(location));
  response.Body = "<html><body>moved</body></html>";
  return response;
}

// ServeConnection writes nothing for this answer: after the request head it ends the connection
// gracefully.
FakeResponse FakeResponse::Close() {
  FakeResponse response;
  response.CloseWithoutResponse = true;
  return response;
}

// If the peer hangs up or the site stops during the delay, the connection ends and the page is
// never sent.
FakeResponse FakeResponse::Silence(std::chrono::milliseconds delay) {
  FakeResponse response = Page("<html><body>late</body></html>");
  response.Delay = delay;
  return response;
}

// The reason phrase for a status line whose response gives none; any code not listed gets
// "Status".
std::string StandardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string GzipEncode(std::string_view data) {
  return Compress(data, 15 + 16);
}

std::string DeflateEncode(std::string_view data) {
  return Compress(data, 15);
}

// SSL_CTX_free does nothing on null, so a context whose SSL_CTX_new failed is still destroyed
// correctly.
struct FakeSite::TlsContext {
  SSL_CTX* context = nullptr;
  ~TlsContext() { SSL_CTX_free(context); }
};

// Every wait of a connection is cut into slices, between which it looks whether the site
// stops; a client that takes no byte of an answer for kWriteStallLimit ends its connection. So a
// client that stops reading costs the site about a second, and the site's end waits for none.
// Waits for a request have no limit but the site's end: a client may keep an idle connection.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr std::chrono::milliseconds kWriteStallLimit{1000};

// One accepted connection and the thread that serves it. Its socket is non-blocking: every call
// returns at once, and the waits between them are the connection's own.
struct FakeSite::Connection {
  // Ready says which way the socket must be ready before an attempt is retried.
  enum class Ready { ToRead, ToWrite };
  // One try of a socket or TLS call: the bytes it moved, or what to wait for before trying
  // again; neither means the connection is over (the peer closed or the call failed).
  struct Attempt {
    std::size_t Bytes = 0;
    std::optional<Ready> WaitFor;
  };

  // Closed by the destructor. ShutDown may end it earlier, from either the serving thread or the
  // site's destructor.
  site_socket::Socket fd = site_socket::kNoSocket;
  const std::atomic<bool>* stopping = nullptr;  // the site's own flag
  int number = 0;
  SSL* ssl = nullptr;
  std::thread thread;
  // Set by the serving thread when it ends; AcceptLoop reaps connections that have it and
  // OpenConnectionCount skips them.
  std::atomic<bool> done{false};
  // Pipelined or early bytes survive from one request to the next here, so the head search looks
  // at them before reading more.
  std::string pending;  // bytes read past the end of the last request

  // The thread is joined first, so no serve code is still using ssl or fd when they are freed.
  ~Connection() {
    if (thread.joinable()) {
      thread.join();
    }
    if (ssl != nullptr) {
      SSL_free(ssl);
    }
    if (fd != site_socket::kNoSocket) {
      site_socket::Close(fd);
    }
  }

  // Waits until the socket is ready; false when the site stops first, or, for a write, when
  // the client took nothing for kWriteStallLimit.
  bool Await(Ready ready) const {
    // The deadline applies only to writes; a read waits until the site stops. For example, a
    // client that takes no bytes gets about ten 100 ms slices before the write gives up.
    const auto deadline = std::chrono::steady_clock::now() + kWriteStallLimit;
    for (;;) {
      if (stopping->load()) {
        return false;
      }
      const bool now_ready = ready == Ready::ToRead
                                 ? site_socket::ReadableWithin(fd, kWaitSlice)
                                 : site_socket::WritableWithin(fd, kWaitSlice);
      if (now_ready) {
        return true;
      }
      if (ready == Ready::ToWrite && std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
    }
  }

  // What an SSL call's result means; the thread's error queue was cleared before the call.
  Attempt TlsAttempt(int result) const {
    if (result > 0) {
      return {static_cast<std::size_t>(result), std::nullopt};
    }
    // WANT_READ and WANT_WRITE mean retry once the socket is ready (TLS may have to read in order
    // to write). Any other error is cleared from the queue and ends the connection.
    switch (SSL_get_error(ssl, result)) {
      case SSL_ERROR_WANT_READ:
        return {0, Ready::ToRead};
      case SSL_ERROR_WANT_WRITE:
        return {0, Ready::ToWrite};
      default:
        ERR_clear_error();
        return {};
    }
  }

  static Attempt SocketAttempt(site_socket::Transfer transfer, Ready direction) {
    // A would-block result waits in the call's own direction. Otherwise 0 bytes means the peer
    // closed or the call failed.
    if (transfer.WouldBlock) {
      return {0, direction};
    }
    return {transfer.Bytes, std::nullopt};
  }

  // Repeats `attempt` until it moves bytes or the connection is over; 0 for the latter.
  template <typename Try>
  std::size_t Persist(Try attempt) const {
    for (;;) {
      const Attempt result = attempt();
      // Bytes moved, or no direction to wait in, ends the loop. An Await that fails (stop or write
      // stall) reports 0, the same as a closed connection.
      if (result.Bytes > 0 || !result.WaitFor) {
        return result.Bytes;
      }
      if (!Await(*result.WaitFor)) {
        return 0;
      }
    }
  }

  // The TLS handshake; false when it failed or the site stopped first.
  bool AcceptTls() const {
    return Persist([this] {
             ERR_clear_error();
             // A finished handshake counts as one byte so that Persist returns a non-zero value.
             const int accepted = SSL_accept(ssl);
             return accepted == 1 ? Attempt{1, std::nullopt} : TlsAttempt(accepted);
           }) > 0;
  }

  // Reads some bytes; 0 when the peer closed, the read failed or the site stops.
  std::size_t Read(char* buffer, std::size_t size) const {
    return Persist([&] {
      if (ssl != nullptr) {
        ERR_clear_error();
        return TlsAttempt(SSL_read(ssl, buffer, static_cast<int>(size)));
      }
      return SocketAttempt(site_socket::Receive(fd, buffer, size), Ready::ToRead);
    });
  }

  bool Write(std::string_view data) const {
    // Send and partial TLS writes may take only part of the data, so the loop keeps sending the
    // rest until all of it is gone or the connection is over.
    while (!data.empty()) {
      const std::size_t written = Persist([&] {
        if (ssl != nullptr) {
          ERR_clear_error();
          // SSL_write takes an int length, so one call sends at most 1 GiB and the loop does the
          // rest.
          const int size = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
          return TlsAttempt(SSL_write(ssl, data.data(), size));
        }
        return SocketAttempt(site_socket::Send(fd, data.data(), data.size()), Ready::ToWrite);
      });
      if (written == 0) {
        return false;
      }
      data.remove_prefix(written);
    }
    return true;
  }

  // Sends TLS's close_notify if it goes at once, then ends the connection both ways.
  void CloseGracefully() const {
    if (ssl != nullptr) {
      // SSL_shutdown does not wait for the peer's close_notify, and its errors are cleared so they
      // stay out of the thread's queue for later calls.
      SSL_shutdown(ssl);
      ERR_clear_error();
    }
    site_socket::ShutDown(fd);
  }
};

// The port actually used is read back from the listener in Listen.
FakeSite::FakeSite() : FakeSite(0) {}

FakeSite::FakeSite(int port) {
  Listen(port);
}

FakeSite::FakeSite(const TestCertificates& certificates) : tls_(std::make_unique<TlsContext>()) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (tls_->context == nullptr) {
    throw std::runtime_error("SSL_CTX_new");
  }
  // Writes on a non-blocking socket: a write may take part of the data, and a retry after
  // SSL_ERROR_WANT_WRITE may come with the rest of it.
  SSL_CTX_set_mode(tls_->context,
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The certificate and key are read from PEM in memory. The local references are freed after
  // SSL_CTX_use_*, since the context keeps its own.
  BIO* cert_bio = BIO_new_mem_buf(certificates.ServerCertPem.data(),
                                  static_cast<int>(certificates.ServerCertPem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificates.ServerKeyPem.data(),
                                 static_cast<int>(certificates.ServerKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool loaded = cert != nullptr && key != nullptr &&
                      SSL_CTX_use_certificate(tls_->context, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(tls_->context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) {
    throw std::runtime_error("the fake site's certificate");
  }
  // Listen starts the acceptor thread, so it runs only after tls_ is complete; ServeConnection
  // reads tls_.
  Listen(0);
}

FakeSite::~FakeSite() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    for (auto& connection : open_) {
      // Shutting each open socket down ends its pending reads and writes now rather than at the
      // next slice.
      site_socket::ShutDown(connection->fd);
    }
  }
  // Wake unblocks WaitForConnection so the acceptor can return.
  listener_->Wake();
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  // The acceptor has ended, so `open_` no longer grows; each connection joins its thread.
  std::vector<std::unique_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Connections are moved out under the lock but destroyed outside it. Each destructor joins a
    // thread that may still need mutex_ to record a request.
    open.swap(open_);
  }
  open.clear();
}

void FakeSite::Listen(int port) {
  listener_ = std::make_unique<site_socket::Listener>(port);
  port_ = listener_->Port();
  // The fallback and port are set before the acceptor starts, so every connection sees them.
  fallback_ = FakeResponse::Error(404);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

std::string FakeSite::Origin() const {
  // Always the loopback address; the scheme follows whether the site was built with certificates.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeSite::AcceptLoop() {
  while (listener_->WaitForConnection()) {
    const site_socket::Socket fd = listener_->Accept();
    if (fd == site_socket::kNoSocket) {
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->stopping = &stopping_;
    Connection& ref = *connection;
    std::vector<std::unique_ptr<Connection>> finished;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // This check under the same lock as the destructor's flag means no connection is added or
      // started once the site stops.
      if (stopping_) {
        return;  // `connection` closes the socket
      }
      // Connection numbers start at 1 and follow the order of acceptance.
      connection->number = ++connections_;
      // Reap connections whose thread has ended, so a long test does not pile them up.
      auto ended = std::stable_partition(open_.begin(), open_.end(),
                                         [](const auto& open) { return !open->done.load(); });
      std::move(ended, open_.end(), std::back_inserter(finished));
      open_.erase(ended, open_.end());
      open_.push_back(std::move(connection));
      // The thread is started under the lock, after the push. The destructor cannot take open_
      // before the thread member is set, and ref stays valid because the Connection lives behind a
      // unique_ptr.
      ref.thread = std::thread([this, &ref] {
        ServeConnection(ref);
        // Whatever ended it, the client learns now, not when the connection is reaped.
        site_socket::ShutDown(ref.fd);
        ref.done.store(true);
      });
    }
    finished.clear();
  }
}

// Waits in slices of at most 100 ms, looking for a hang-up, then for the stop flag. For example,
// 250 ms waits 100, 100 and then 50 ms, and returns true if neither happened.
bool FakeSite::WaitQuietly(std::intptr_t fd, std::chrono::milliseconds duration) {
  // Returns false when the peer went away or the site stops before the time is up.
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return true;
    }
    if (site_socket::PeerHangsUpWithin(fd, std::min(left, kWaitSlice))) {
      return false;
    }
    if (stopping_.load()) {
      return false;
    }
  }
}

void FakeSite::ServeConnection(Connection& connection) {
  if (tls_) {
    // The socket handle is narrowed to the int that SSL_set_fd takes.
    connection.ssl = SSL_new(tls_->context);
    SSL_set_fd(connection.ssl, static_cast<int>(connection.fd));
    if (!connection.AcceptTls()) {
      return;
    }
  }
  char buffer[16384];
  for (;;) {
    // One request head.
    std::size_t head_end;
    // pending is searched before reading, since it may already hold the next pipelined request.
    while ((head_end = connection.pending.find("\r\n\r\n")) == std::string::npos) {
      const std::size_t read = connection.Read(buffer, sizeof buffer);
      if (read == 0) {
        return;
      }
      connection.pending.append(buffer, read);
    }
    const std::string head = connection.pending.substr(0, head_end);
    // Drops the head and its blank line (four bytes), leaving any body or later request in
    // pending.
    connection.pending.erase(0, head_end + 4);

    RecordedRequest request;
    request.Connection = connection.number;
    if (connection.ssl != nullptr) {
      request.TlsVersion = SSL_get_version(connection.ssl);
    }
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    {
      // The method is before the first space, the version after the last, and the target between
      // them.
      const std::size_t first = request_line.find(' ');
      const std::size_t last = request_line.rfind(' ');
      request.Method = request_line.substr(0, first);
      request.Target = request_line.substr(first + 1, last - first - 1);
      request.Version = request_line.substr(last + 1);
    }
    request.Path = request.Target;
    if (const std::size_t scheme = request.Path.find("://"); scheme != std::string::npos) {
      const std::size_t slash = request.Path.find('/', scheme + 3);
      request.Path = slash == std::string::npos ? "/" : request.Path.substr(slash);
    }
    // The last header line has no CRLF after it, so line_end becomes npos, substr takes the rest
    // and the loop stops. Lines without a colon are skipped, and only leading whitespace of a
    // value is removed.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        continue;
      }
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      request.Headers.emplace_back(line.substr(0, colon), value);
    }
    // A request body is read and ignored.
    if (auto length = request.Header("Content-Length")) {
      // Only Content-Length bodies are handled: bytes are read until pending holds that many, and
      // then they are dropped.
      std::size_t wanted = std::stoul(*length);
      while (connection.pending.size() < wanted) {
        const std::size_t read = connection.Read(buffer, sizeof buffer);
        if (read == 0) {
          return;
        }
        connection.pending.append(buffer, read);
      }
      connection.pending.erase(0, wanted);
    }

    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Request numbers start at 1 and count across all connections. The request is recorded
      // before its answer is chosen, so WaitForRequests can wake while the answer is still
      // pending.
      request.Number = static_cast<int>(requests_.size()) + 1;
      requests_.push_back(request);
    }
    arrived_.notify_all();

    const FakeResponse response = Choose(request);
    // The delay comes before anything is written. A hang-up or stop during it ends the connection
    // with no answer.
    if (response.Delay.count() > 0 && !WaitQuietly(connection.fd, response.Delay)) {
      return;
    }
    if (response.CloseWithoutResponse) {
      connection.CloseGracefully();
      return;
    }
    std::string body = response.Body;
    std::string head_out =
        "HTTP/1.1 " + std::to_string(response.Status) + " " +
        (response.Reason.empty() ? StandardReason(response.Status) : response.Reason) + "\r\n";
    for (const auto& [key, value] : response.Headers) {
      head_out += key + ": " + value + "\r\n";
    }
    // Compression happens after the body is copied, so Content-Length below counts the compressed
    // bytes.
    if (response.ContentEncoding == FakeResponse::Encoding::Gzip) {
      body = GzipEncode(body);
      head_out += "Content-Encoding: gzip\r\n";
    } else if (response.ContentEncoding == FakeResponse::Encoding::Deflate) {
      body = DeflateEncode(body);
      head_out += "Content-Encoding: deflate\r\n";
    }
    // A close-delimited body has no length header; its end is the close, which is why close_after
    // includes it.
    if (!response.CloseDelimited) {
      head_out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    const bool client_closes = Lower(request.Header("Connection").value_or("")) == "close";
    const bool close_after = response.CloseAfter || response.CloseDelimited || client_closes;
    if (close_after) {
      head_out += "Connection: close\r\n";
    }
    head_out += "\r\n";
    // The head goes out at once, then each body byte after a wait. For example, a 10-byte body
    // with 50 ms takes about half a second.
    if (response.DripEvery.count() > 0) {
      if (!connection.Write(head_out)) {
        return;
      }
      for (const char byte : body) {
        if (!WaitQuietly(connection.fd, response.DripEvery) ||
            !connection.Write(std::string_view(&byte, 1))) {
          return;
        }
      }
    } else if (response.StallMidBody.count() > 0) {
      // The head and the first half go together, then the rest after the stall. For example, a
      // 101-byte body is sent as 50 bytes and then 51.
      const std::size_t half = body.size() / 2;
      if (!connection.Write(head_out + body.substr(0, half)) ||
          !WaitQuietly(connection.fd, response.StallMidBody) ||
          !connection.Write(std::string_view(body).substr(half))) {
        return;
      }
    } else if (!connection.Write(head_out + body)) {
      return;
    }
    if (close_after) {
      connection.CloseGracefully();
      return;
    }
  }
}

// The handler is copied under the lock but called outside it, so it can take time or call back
// into the site. A handler that returns nullopt falls through to the scripts.
FakeResponse FakeSite::Choose(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handler = handler_;
  }
  if (handler) {
    if (auto chosen = handler(request)) {
      return *chosen;
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  const auto script = scripts_.find(request.Path);
  if (script == scripts_.end() || script->second.empty()) {
    return fallback_;
  }
  std::size_t& served = served_[request.Path];
  // Each request for the path moves one step along its script, and the last response repeats. For
  // example, [429, 200] gives 429 once and then 200 every time after.
  const std::size_t index = std::min(served, script->second.size() - 1);
  ++served;
  return script->second[index];
}

void FakeSite::Serve(const std::string& path, FakeResponse response) {
  ServeSequence(path, {std::move(response)});
}

void FakeSite::ServeSequence(const std::string& path, std::vector<FakeResponse> responses) {
  std::lock_guard<std::mutex> guard(mutex_);
  scripts_[path] = std::move(responses);
  // Re-scripting a path resets its count, so the new sequence starts from its first response.
  served_[path] = 0;
}

void FakeSite::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

void FakeSite::SetFallback(FakeResponse response) {
  std::lock_guard<std::mutex> guard(mutex_);
  fallback_ = std::move(response);
}

std::vector<RecordedRequest> FakeSite::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::size_t FakeSite::RequestCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

std::vector<std::string> FakeSite::Paths() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> paths;
  for (const auto& request : requests_) {
    paths.push_back(request.Path);
  }
  return paths;
}

// Counts every request since the site started; true as soon as count is reached, false if the
// timeout comes first.
bool FakeSite::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int FakeSite::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connections_;
}

// Unlike ConnectionCount, which counts every accepted connection, this counts only connections
// whose thread has not yet finished.
int FakeSite::OpenConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(std::count_if(open_.begin(), open_.end(),
                                        [](const auto& open) { return !open->done.load(); }));
}

}  // namespace mirava::testing
