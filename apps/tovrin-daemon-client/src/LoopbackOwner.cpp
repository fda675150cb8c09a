/*
 * Finds which user owns the sockets at the daemon's end of a loopback connection, and turns a
 * wrong or unknown owner into a problem text. checkListener and checkPeer first ask the kernel
 * over netlink through diagQuery; they parse the /proc tables only when that gives no list at all.
 * Both sources are brought to the same row form, with IPv4 addresses mapped into 16 bytes, so
 * foreignListener and foreignPeer can judge either one. A returned text is an objection, an empty
 * optional means none was found. Nothing is remembered between calls.
 */
#include "LoopbackOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "files/files.h"

namespace tovrin {
namespace {

constexpr int kTimeWait = 6;
constexpr int kListen = 10;

bool hexValue(std::string_view s, std::uint32_t& out) {
  // Eight hex digits fill 32 bits exactly, so the length limit is what keeps the shift below from
  // losing high bits. `out` is written only on success.
  if (s.empty() || s.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    // Each digit moves the earlier ones up four bits: "BC8F" becomes 0xBC8F, which is 48271.
    v = (v << 4) | std::uint32_t(d);
  }
  out = v;
  return true;
}

// The kernel prints each 32-bit word of the address as the native integer of its network-order
// bytes, so the bytes of the word in memory are the address bytes in order.
void storeWord(std::uint32_t word, std::uint8_t* out) { std::memcpy(out, &word, 4); }

// "0100007F:BC8F" (ipv4) or 32 hex digits ":" port (ipv6).
bool parseEndpoint(std::string_view s, bool ipv6, std::array<std::uint8_t, 16>& addr,
                   std::uint16_t& port) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view a = s.substr(0, colon), p = s.substr(colon + 1);
  std::uint32_t portValue;
  // hexValue lets up to eight digits through, so the 16-bit range of a port needs its own test.
  if (!hexValue(p, portValue) || portValue > 0xFFFF) return false;
  port = std::uint16_t(portValue);
  addr.fill(0);
  if (!ipv6) {
    std::uint32_t w;
    if (a.size() != 8 || !hexValue(a, w)) return false;
    // Bytes 10 and 11 set to 0xFF make the ::ffff:a.b.c.d form that kLoopback4 and kAny4 are
    // compared in. On a little-endian machine "0100007F" is then stored as 7F 00 00 01, which is
    // 127.0.0.1.
    addr[10] = addr[11] = 0xFF;
    storeWord(w, addr.data() + 12);
    return true;
  }
  if (a.size() != 32) return false;
  // Four words of eight digits each, converted one by one because the byte order applies within a
  // word and not across the whole address.
  for (int i = 0; i < 4; ++i) {
    std::uint32_t w;
    if (!hexValue(a.substr(std::size_t(i) * 8, 8), w)) return false;
    storeWord(w, addr.data() + i * 4);
  }
  return true;
}

std::array<std::uint8_t, 16> mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::array<std::uint8_t, 16> r{};
  r[10] = r[11] = 0xFF;
  r[12] = a; r[13] = b; r[14] = c; r[15] = d;
  return r;
}

const std::array<std::uint8_t, 16> kLoopback4 = mapped(127, 0, 0, 1);
const std::array<std::uint8_t, 16> kAny4 = mapped(0, 0, 0, 0);
const std::array<std::uint8_t, 16> kAny6{};

TcpSocketEntry fromDiag(const inet_diag_msg& m) {
  TcpSocketEntry e;
  e.state = m.idiag_state;
  e.uid = m.idiag_uid;
  // Ports and addresses arrive in network byte order. Ports are converted to compare with plain
  // integers; addresses are copied byte for byte, since the row keeps that order too.
  e.localPort = ntohs(m.id.idiag_sport);
  e.remotePort = ntohs(m.id.idiag_dport);
  // An IPv4 answer fills only the first word of the address, so it is placed behind the mapped
  // prefix. The other branch takes all 16 bytes as they are.
  if (m.idiag_family == AF_INET) {
    e.localAddress = mapped(0, 0, 0, 0);
    e.remoteAddress = mapped(0, 0, 0, 0);
    std::memcpy(e.localAddress.data() + 12, &m.id.idiag_src[0], 4);
    std::memcpy(e.remoteAddress.data() + 12, &m.id.idiag_dst[0], 4);
  } else {
    std::memcpy(e.localAddress.data(), m.id.idiag_src, 16);
    std::memcpy(e.remoteAddress.data(), m.id.idiag_dst, 16);
  }
  return e;
}

// One request to the kernel's socket diagnostics; the answers as rows. Nothing on any error of
// the netlink socket itself; an empty list when the kernel knows no such socket.
std::optional<std::vector<TcpSocketEntry>> diagQuery(const inet_diag_req_v2& request, bool dump) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  // The request struct follows the header directly in one struct, so its size is the length of the
  // whole netlink message.
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.header.nlmsg_seq = 1;
  message.body = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::vector<TcpSocketEntry> rows;
  // Headers are read in place through a cast, hence the alignment of the buffer.
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A signal that interrupts the wait is no failure; the request is already sent, so only the
    // receive is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { close(fd); return std::nullopt; }
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, std::size_t(n)); h = NLMSG_NEXT(h, n)) {
      // A dump may be spread over several datagrams. Rows pile up across the outer loop until this
      // end marker; without it the list would not be known to be complete.
      if (h->nlmsg_type == NLMSG_DONE) { close(fd); return rows; }
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        close(fd);
        // An empty list differs from nullopt here: the kernel did answer, so the callers do not
        // fall back to /proc, and foreignPeer reports the connection as not found.
        if (err->error == -ENOENT) return rows;  // no such socket
        if (err->error == 0 && !dump) return rows;
        return std::nullopt;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
        rows.push_back(fromDiag(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h))));
    }
    // An exact lookup is answered in one datagram and has no end marker, so another receive would
    // block.
    if (!dump) { close(fd); return rows; }
  }
}

}  // namespace

// Lists IPv4 and IPv6 listeners with one dump each, because a request names a single address
// family and an IPv6 "::" socket can also take IPv4 connections.
std::optional<std::vector<TcpSocketEntry>> diagListeners(std::uint16_t port) {
  std::vector<TcpSocketEntry> all;
  for (int family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 r{};
    r.sdiag_family = std::uint8_t(family);
    r.sdiag_protocol = IPPROTO_TCP;
    // The field is a bit mask indexed by state number: 1 << 10 selects listening sockets alone.
    // The port is not part of the request and is filtered below.
    r.idiag_states = 1u << kListen;
    auto rows = diagQuery(r, true);
    // Half an answer could hide a foreign listener, so a failure for either family drops the whole
    // result and lets the caller use the tables.
    if (!rows) return std::nullopt;
    for (const auto& e : *rows)
      if (e.localPort == port) all.push_back(e);
  }
  return all;
}

// Looks up one socket from its own point of view. To find the daemon's end, pass the daemon's port
// as local and the client's port as remote, as checkPeer does.
std::optional<std::vector<TcpSocketEntry>> diagConnection(std::uint16_t localPort, std::uint16_t remotePort) {
  inet_diag_req_v2 r{};
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(localPort);
  r.id.idiag_dport = htons(remotePort);
  r.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  r.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  // The cookie would pin the lookup to one known socket instance; these values tell the kernel to
  // match on addresses and ports only.
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return diagQuery(r, false);
}

std::optional<std::string> checkListener(std::uint16_t port, std::uint32_t uid) {
  // An empty list is still an answer and goes to foreignListener; only nullopt leads on to the
  // tables. If those fail too, the result is a problem text, so an unknown owner never passes as a
  // good one.
  if (auto rows = diagListeners(port)) return foreignListener(*rows, port, uid);
  std::string error;
  if (auto table = readTcpTables(&error)) return foreignListener(*table, port, uid);
  return "Cannot check who runs the daemon (" + error + "); nothing was sent.";
}

std::optional<std::string> checkPeer(std::uint16_t port, std::uint16_t clientPort, std::uint32_t uid) {
  if (auto rows = diagConnection(port, clientPort)) return foreignPeer(*rows, port, clientPort, uid);
  std::string error;
  if (auto table = readTcpTables(&error)) return foreignPeer(*table, port, clientPort, uid);
  return "Cannot check who runs the daemon (" + error + "); nothing was sent.";
}

std::vector<TcpSocketEntry> parseProcNetTcp(std::string_view text, bool ipv6) {
  std::vector<TcpSocketEntry> rows;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    // A last line without a newline still counts; `pos` then lands past the end and stops the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (header) { header = false; continue; }
    // Fields: sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::size_t i = 0;
    // Splitting stops once the uid, field 7, has been collected. Runs of spaces count as one
    // separator.
    while (i < line.size() && f.size() < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    if (f.size() < 8) continue;
    TcpSocketEntry e;
    std::uint32_t st;
    if (!parseEndpoint(f[1], ipv6, e.localAddress, e.localPort) ||
        !parseEndpoint(f[2], ipv6, e.remoteAddress, e.remotePort) || !hexValue(f[3], st))
      continue;
    e.state = int(st);
    std::uint64_t uid = 0;
    bool digits = !f[7].empty();
    // The range test comes before the multiplication, so the 64-bit value cannot wrap however long
    // the field is. "4294967296" gets through the loop and is rejected by the test after it.
    for (char c : f[7]) {
      if (c < '0' || c > '9' || uid > 0xFFFFFFFFull) { digits = false; break; }
      uid = uid * 10 + std::uint64_t(c - '0');
    }
    if (!digits || uid > 0xFFFFFFFFull) continue;
    e.uid = std::uint32_t(uid);
    rows.push_back(e);
  }
  return rows;
}

std::optional<std::vector<TcpSocketEntry>> readTcpTables(std::string* error) {
  const std::optional<std::string> text = files::readFile("/proc/net/tcp");
  if (!text) {
    if (error) *error = std::string("cannot read /proc/net/tcp: ") + std::strerror(errno);
    return std::nullopt;
  }
  auto rows = parseProcNetTcp(*text, false);
  if (const std::optional<std::string> text6 = files::readFile("/proc/net/tcp6")) {
    auto rows6 = parseProcNetTcp(*text6, true);
    rows.insert(rows.end(), rows6.begin(), rows6.end());
  }
  return rows;
}

std::optional<std::string> foreignListener(const std::vector<TcpSocketEntry>& table,
                                           std::uint16_t port, std::uint32_t uid) {
  for (const auto& e : table) {
    // Only rows that could receive the connection count, and the first one with another uid
    // decides. With no matching row there is no objection; the later check in foreignPeer is the
    // one that insists on finding a socket.
    if (e.state != kListen || e.localPort != port) continue;
    // 127.0.0.1, 0.0.0.0 and a dual-stack "::" listener all take connections to 127.0.0.1.
    if (e.localAddress != kLoopback4 && e.localAddress != kAny4 && e.localAddress != kAny6) continue;
    if (e.uid != uid)
      return "The daemon's port " + std::to_string(port) + " is held by another user's program (uid " +
             std::to_string(e.uid) + "); nothing was sent to it.";
  }
  return std::nullopt;
}

std::optional<std::string> foreignPeer(const std::vector<TcpSocketEntry>& table, std::uint16_t port,
                                       std::uint16_t clientPort, std::uint32_t uid) {
  bool found = false;
  for (const auto& e : table) {
    // The kernel reports uid 0 for time-wait sockets, whoever owned them, so a leftover of an
    // earlier connection would look like root's.
    if (e.state == kTimeWait || e.state == kListen) continue;
    if (e.localPort != port || e.remotePort != clientPort) continue;
    if (e.localAddress != kLoopback4 || e.remoteAddress != kLoopback4) continue;
    found = true;
    if (e.uid != uid)
      return "The program answering on the daemon's port " + std::to_string(port) +
             " belongs to another user (uid " + std::to_string(e.uid) + "); nothing was sent to it.";
  }
  // Not finding the row counts as a failure, unlike in foreignListener: once connected, the
  // daemon's end should be visible, and without it nothing vouches for the owner.
  if (!found)
    return "The daemon's end of the connection on port " + std::to_string(port) +
           " was not found, so its owner could not be checked; nothing was sent to it.";
  return std::nullopt;
}

}  // namespace tovrin
