/*
 * Implements address parsing and name resolution on Winsock. Both entry points first make sure
 * Winsock is started for the process. ParseIpAddress tries the text as IPv4 and then as IPv6
 * through inet_pton. LookUpHost converts the host name to UTF-16 for GetAddrInfoW and turns each
 * IPv4 or IPv6 result into an IpAddress through FromSockaddr. Failures are returned as Russian
 * text in HostLookup::Failure, not thrown.
 */
#include "platform/host_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/windows_text.h"

namespace mirava::platform {

namespace {

// Any family other than AF_INET6 is read as IPv4; LookUpHost passes only AF_INET and AF_INET6
// entries here.
IpAddress FromSockaddr(const sockaddr* address) {
  IpAddress ip;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ip.V6 = true;
    std::memcpy(ip.Bytes.data(), &v6->sin6_addr, 16);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(ip.Bytes.data(), &v4->sin_addr, 4);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  }
  ip.Text = text;
  return ip;
}

// Winsock must be started in every process that resolves; the HTTP library starts it too, and
// the starts are counted, so one more of ours is harmless.
bool StartWinsock() {
  // The static initializer runs WSAStartup once per process, thread-safely; every later call
  // returns that first result, so a failed start is not attempted again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  StartWinsock();
  const std::string copy(text);
  IpAddress ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.Bytes.data()) == 1) {
    ip.Text = copy;
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.Bytes.data()) == 1) {
    ip.V6 = true;
    ip.Text = copy;
    return ip;
  }
  return std::nullopt;
}

HostLookup LookUpHost(const std::string& host) {
  HostLookup lookup;
  if (!StartWinsock()) {
    lookup.Failure = "сетевая подсистема Windows не запущена";
    return lookup;
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const std::wstring wide_host = windows::Wide(host);
  const int code = GetAddrInfoW(wide_host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    lookup.Failure = "ошибка " + std::to_string(code);
    return lookup;
  }
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      lookup.Addresses.push_back(FromSockaddr(entry->ai_addr));
    }
  }
  FreeAddrInfoW(found);
  // A successful lookup whose entries are all of other families still counts as a failure.
  if (lookup.Addresses.empty()) {
    lookup.Failure = "нет адресов";
  }
  return lookup;
}

}  // namespace mirava::platform
