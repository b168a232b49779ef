#pragma once
// The few socket calls the fake site makes, so that it runs on Linux sockets and on Winsock
// alike. Sockets are plain handles: the fake site owns them and closes them itself.
//
// Every socket the site accepts is non-blocking: a call never waits, and every wait is a
// Readable/Writable check with a limit. A blocking write to a client that stopped reading has
// nothing on Winsock (or under wine) that ends it, not even a shutdown from another thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mirava::testing::site_socket {

// An int descriptor on Linux, a SOCKET on Windows; both fit.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 and a way to wake the thread that waits on it.
class Listener {
 public:
  // Port 0 takes any free one. Throws std::system_error.
  explicit Listener(int port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  // Waits for a connection to accept: false once Wake was called or the wait failed.
  bool WaitForConnection();
  // A non-blocking socket; kNoSocket when there was nothing to accept (the client gave up
  // meanwhile) or the accept failed. Never waits.
  Socket Accept();
  // Ends WaitForConnection, now or at its next call; callable from any thread.
  void Wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// What one Receive or Send did: Bytes moved, or none because the socket was not ready
// (WouldBlock: wait and call again), or none because the peer closed or the call failed.
struct Transfer {
  std::size_t Bytes = 0;
  bool WouldBlock = false;
};

Transfer Receive(Socket socket, char* buffer, std::size_t size);
// Never raises a signal.
Transfer Send(Socket socket, const char* data, std::size_t size);
// No more reads or writes either way.
void ShutDown(Socket socket);
void Close(Socket socket);
// True when a read would not wait: bytes came, the peer hung up or the socket failed; false
// when `limit` passed without any of them.
bool ReadableWithin(Socket socket, std::chrono::milliseconds limit);
// True when a write would not wait (or would fail); false when `limit` passed first.
bool WritableWithin(Socket socket, std::chrono::milliseconds limit);
// Waits up to `limit` and tells whether the peer hung up (or the socket failed) meanwhile.
bool PeerHangsUpWithin(Socket socket, std::chrono::milliseconds limit);

// A blocking client connection to 127.0.0.1:port, for tests that play a client the product
// would never be; kNoSocket when it cannot connect.
Socket ConnectToLoopback(int port);

}  // namespace mirava::testing::site_socket
