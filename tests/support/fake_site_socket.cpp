/*
 * Linux backing for the site's socket calls. A Listener keeps its listening socket and a self-pipe
 * in State, and its wait polls both, so Wake from any thread ends it by writing one byte. Accepted
 * sockets are non-blocking, and Receive and Send turn each call's result into a Transfer. Every
 * wait is a single poll with a time limit.
 */
#include "tests/support/fake_site_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mirava::testing::site_socket {
namespace {

void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct Listener::State {
  int fd = -1;
  int wake_pipe[2] = {-1, -1};

  ~State() {
    // State is built before the constructor's steps run, so a throw partway through still closes
    // whatever was already opened.
    for (const int descriptor : {fd, wake_pipe[0], wake_pipe[1]}) {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
  }
};

Listener::Listener(int port) : state_(std::make_unique<State>()) {
  // A client that goes away while the site writes must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(state_->wake_pipe, O_CLOEXEC) != 0) {
    ThrowSystemError("pipe");
  }
  state_->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state_->fd < 0) {
    ThrowSystemError("socket");
  }
  const int on = 1;
  setsockopt(state_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(state_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ThrowSystemError("bind");
  }
  if (listen(state_->fd, 1024) != 0) {
    ThrowSystemError("listen");
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel picks the port, and this reads back which one it chose.
  getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

bool Listener::WaitForConnection() {
  for (;;) {
    pollfd fds[2] = {{state_->fd, POLLIN, 0}, {state_->wake_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // The wake pipe wins even when a connection is also waiting. Its byte is never read, so every
    // later call also returns false at once.
    return (fds[1].revents & POLLIN) == 0;
  }
}

Socket Listener::Accept() {
  const int fd = accept4(state_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? kNoSocket : fd;
}

void Listener::Wake() {
  const char wake = 'x';
  [[maybe_unused]] const ssize_t ignored = write(state_->wake_pipe[1], &wake, 1);
}

namespace {

// A call's result as a Transfer; an interrupted call counts as not ready, to be called again.
Transfer TransferOf(ssize_t moved) {
  if (moved > 0) {
    return {static_cast<std::size_t>(moved), false};
  }
  // For example, recv returning 0 (the peer closed) gives {0, false}, and -1 with EAGAIN gives {0,
  // true}.
  return {0, moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)};
}

bool PollWithin(Socket socket, short events, std::chrono::milliseconds limit) {
  pollfd watched{static_cast<int>(socket), events, 0};
  // A failed poll (-1) also counts as ready, so the next call on the socket surfaces the error.
  return poll(&watched, 1, static_cast<int>(limit.count())) != 0;
}

}  // namespace

Transfer Receive(Socket socket, char* buffer, std::size_t size) {
  return TransferOf(recv(static_cast<int>(socket), buffer, size, 0));
}

Transfer Send(Socket socket, const char* data, std::size_t size) {
  return TransferOf(send(static_cast<int>(socket), data, size, MSG_NOSIGNAL));
}

void ShutDown(Socket socket) {
  shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void Close(Socket socket) {
  close(static_cast<int>(socket));
}

bool ReadableWithin(Socket socket, std::chrono::milliseconds limit) {
  return PollWithin(socket, POLLIN, limit);
}

bool WritableWithin(Socket socket, std::chrono::milliseconds limit) {
  return PollWithin(socket, POLLOUT, limit);
}

bool PeerHangsUpWithin(Socket socket, std::chrono::milliseconds limit) {
  // Only hang-up events are watched, and POLLHUP and POLLERR come without being asked for.
  // Incoming data neither ends the wait nor counts as a hang-up.
  pollfd watched{static_cast<int>(socket), POLLRDHUP, 0};
  const int ready = poll(&watched, 1, static_cast<int>(limit.count()));
  return ready > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Socket ConnectToLoopback(int port) {
  // No SOCK_NONBLOCK here, so connect and later calls on this socket block.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return kNoSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return kNoSocket;
  }
  return fd;
}

}  // namespace mirava::testing::site_socket
