#pragma once
// Network addresses of a host name, and what an address in text means: for the organizations'
// own sites, which must never lead the program into the operator's own network.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirava::platform {

struct IpAddress {
  bool V6 = false;
  // IPv4 in the first four bytes.
  std::array<std::uint8_t, 16> Bytes{};
  std::string Text;  // numeric, as the system writes it
};

// `text` as a numeric IPv4 or IPv6 address (no brackets, no zone); none for anything else.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

struct HostLookup {
  std::vector<IpAddress> Addresses;
  std::string Failure;  // the system's reason when there are none
};

// The system resolver's addresses for `host` (getaddrinfo), IPv4 and IPv6. Blocks for as long as
// the resolver takes; the caller bounds the wait.
HostLookup LookUpHost(const std::string& host);

}  // namespace mirava::platform
