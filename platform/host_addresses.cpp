/*
 * Turns host names and address texts into IpAddress values holding raw bytes, a family flag and
 * printable text. ParseIpAddress accepts only literal IPv4 or IPv6 text. LookUpHost asks the
 * system resolver and converts each IPv4 and IPv6 result through FromSockaddr. A resolver failure
 * or an empty answer is reported in Failure instead of being thrown.
 */
#include "platform/host_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace mirava::platform {

namespace {

IpAddress FromSockaddr(const sockaddr* address) {
  IpAddress ip;
  char text[INET6_ADDRSTRLEN] = {};
  // Anything that is not IPv6 is read as IPv4; LookUpHost passes only those two families. IPv4
  // fills only the first 4 of Bytes.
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

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  const std::string copy(text);
  IpAddress ip;
  // Bytes are in network order. Text keeps the input as given, not a normalized form.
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // A single socket type keeps the resolver from repeating each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  // International names in UTF-8 are looked up by their ASCII form.
  hints.ai_flags = AI_IDN;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    lookup.Failure = gai_strerror(code);
    return lookup;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      lookup.Addresses.push_back(FromSockaddr(entry->ai_addr));
    }
  }
  // Freed only after every entry has been copied into lookup.
  freeaddrinfo(found);
  if (lookup.Addresses.empty()) {
    lookup.Failure = "нет адресов";
  }
  return lookup;
}

}  // namespace mirava::platform
