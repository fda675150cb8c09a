#pragma once
// Who owns the other end of a loopback TCP connection.
//
// The daemon listens on an ordinary TCP port, which any local user can take first. Before the
// client says anything to whatever answers on the port, it makes sure that the program belongs to
// the same user: first the listeners that would take a connection to 127.0.0.1:<port>, then,
// once connected, the daemon's end of the client's own connection (local 127.0.0.1:<port>,
// remote 127.0.0.1:<client port>). The kernel tells both, with the owner's uid, through its
// socket diagnostics (NETLINK_SOCK_DIAG: one exact lookup, and a dump of the listeners only),
// and lists them in /proc/net/tcp and /proc/net/tcp6 (IPv4 addresses there in their
// IPv4-mapped form). The netlink way is the one used: reading /proc/net/tcp walks the kernel's
// whole connection table, milliseconds on a large machine. The tables are the fallback when
// socket diagnostics are unavailable.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct TcpSocketEntry {
  std::array<std::uint8_t, 16> localAddress{};   // IPv6, IPv4 as ::ffff:a.b.c.d
  std::uint16_t localPort = 0;
  std::array<std::uint8_t, 16> remoteAddress{};
  std::uint16_t remotePort = 0;
  int state = 0;            // the kernel's TCP state number (1 established, 6 time-wait, 10 listen)
  std::uint32_t uid = 0;
};

// The rows of one /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (true) text; malformed rows are
// skipped.
std::vector<TcpSocketEntry> parseProcNetTcp(std::string_view text, bool ipv6);

// Both live tables. Empty optional (and *error set) when /proc/net/tcp cannot be read; a missing
// tcp6 table (IPv6 off) counts as empty.
std::optional<std::vector<TcpSocketEntry>> readTcpTables(std::string* error);

// A problem text when a listener that would accept a connection to 127.0.0.1:port belongs to
// a user other than `uid`; nothing when every such listener is the user's own (or there is none).
std::optional<std::string> foreignListener(const std::vector<TcpSocketEntry>& table,
                                           std::uint16_t port, std::uint32_t uid);

// A problem text unless the daemon's end of the connection from 127.0.0.1:clientPort to
// 127.0.0.1:port is in the table and belongs to `uid`.
std::optional<std::string> foreignPeer(const std::vector<TcpSocketEntry>& table, std::uint16_t port,
                                       std::uint16_t clientPort, std::uint32_t uid);

// The two checks as a call makes them: through socket diagnostics, else the /proc tables; a
// problem text (with "nothing was sent") also when neither can be read.
std::optional<std::string> checkListener(std::uint16_t port, std::uint32_t uid);
std::optional<std::string> checkPeer(std::uint16_t port, std::uint16_t clientPort, std::uint32_t uid);

// Socket diagnostics alone (for tests): the rows the kernel gives, in the TcpSocketEntry form;
// nothing when the netlink socket cannot be used.
std::optional<std::vector<TcpSocketEntry>> diagListeners(std::uint16_t port);
std::optional<std::vector<TcpSocketEntry>> diagConnection(std::uint16_t localPort, std::uint16_t remotePort);

}  // namespace tovrin
