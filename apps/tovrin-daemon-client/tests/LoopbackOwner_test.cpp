// Finding the owner of the daemon's end of a loopback connection in the kernel's TCP tables.
#include "LoopbackOwner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tovrin::foreignListener;
using tovrin::foreignPeer;
using tovrin::parseProcNetTcp;

namespace {

// The size checks in the tests count entries only, so this heading line must be skipped by the
// parser and not read as a row.
const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// The IPv6 heading has wider address columns but the same order of fields, so row() serves both
// tables.
const char* kHeader6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// 48271 = 0xBC8F; 127.0.0.1 as the kernel prints it on a little-endian machine.
std::string row(const std::string& local, const std::string& remote, const std::string& st, unsigned uid) {
  // Only the addresses, the state and the uid vary; the other fields are fixed filler. The state
  // is the kernel's hexadecimal code: 0A is listening, 01 established and 06 time-wait.
  return "   0: " + local + " " + remote + " " + st + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 12345 1 0000000000000000 20 4 30 10 -1\n";
}

// htonl puts the address in network order and %08X prints it as a native integer, as the kernel
// does, while the port stays in host order. On a little-endian machine lo(48271) gives
// "0100007F:BC8F".
std::string lo(unsigned port) {
  char buf[32];
  in_addr_t a = htonl(INADDR_LOOPBACK);
  std::snprintf(buf, sizeof buf, "%08X:%04X", unsigned(a), port);
  return buf;
}
// The wildcard address. With port 0 it is also the remote end of a listening row, which has no
// peer.
std::string any(unsigned port) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "00000000:%04X", port);
  return buf;
}
std::string mapped6(unsigned port) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0000000000000000%08X%08X:%04X", unsigned(htonl(0xFFFF)),
                unsigned(htonl(INADDR_LOOPBACK)), port);
  return buf;
}

// A listener is foreign when its uid differs from the expected one, whether it is bound to
// loopback or to the wildcard address.
TEST(LoopbackOwner, Listeners) {
  auto table = parseProcNetTcp(std::string(kHeader) + row(lo(48271), any(0), "0A", 1000) +
                                   row(any(48272), any(0), "0A", 2000) + "garbage line\n",
                               false);
  // Four lines go in and two entries come out: the heading and the garbage line are dropped
  // without failing the parse.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].localPort, 48271);
  EXPECT_EQ(table[0].uid, 1000u);
  EXPECT_FALSE(foreignListener(table, 48271, 1000));
  EXPECT_TRUE(foreignListener(table, 48271, 1001));
  EXPECT_TRUE(foreignListener(table, 48272, 1000));  // 0.0.0.0 takes loopback connections too
  // A port without a listener is not foreign, since there is no owner to object to.
  EXPECT_FALSE(foreignListener(table, 48273, 1000));

  // A dual-stack "::" listener in tcp6.
  auto table6 = parseProcNetTcp(std::string(kHeader6) + row(std::string(32, '0') + ":BC8F",
                                                            std::string(32, '0') + ":0000", "0A", 65534),
                                true);
  ASSERT_EQ(table6.size(), 1u);
  EXPECT_TRUE(foreignListener(table6, 48271, 0));
}

// The daemon's end is the row whose local port is the daemon's and whose remote port is ours; our
// own end has the two swapped. The arguments therefore go daemon port first, then client port.
TEST(LoopbackOwner, DaemonEndOfOurConnection) {
  std::string text = std::string(kHeader) +
                     row(lo(48271), lo(40000), "01", 1000) +   // the daemon's end
                     row(lo(40000), lo(48271), "01", 1000) +   // ours
                     row(lo(48271), lo(40001), "06", 0);       // time-wait rows have uid 0
  auto table = parseProcNetTcp(text, false);
  EXPECT_FALSE(foreignPeer(table, 48271, 40000, 1000));
  EXPECT_TRUE(foreignPeer(table, 48271, 40000, 0));
  // The uid 0 in the time-wait row equals the expected uid, yet the answer is still foreign,
  // because such a row says nothing about the owner.
  EXPECT_TRUE(foreignPeer(table, 48271, 40001, 0));   // nothing but time-wait: not found
  // A connection with no row at all counts as foreign, the opposite of foreignListener for a port
  // nobody listens on.
  EXPECT_TRUE(foreignPeer(table, 48271, 40002, 1000));

  // The same connection to a dual-stack daemon shows in tcp6 with IPv4-mapped addresses.
  auto table6 = parseProcNetTcp(std::string(kHeader6) + row(mapped6(48271), mapped6(40000), "01", 1000), true);
  EXPECT_FALSE(foreignPeer(table6, 48271, 40000, 1000));
  EXPECT_TRUE(foreignPeer(table6, 48271, 40000, 1001));
}

// Checks the same rules against real sockets of this process, first through the TCP tables and
// then through socket diagnostics.
TEST(LoopbackOwner, LiveTables) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes the handshake for a connection in the backlog, so connect below succeeds
  // although nothing calls accept.
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof a;
  // The port was left at zero for bind, so the kernel picked a free one; it has to be read back
  // before it can be looked up.
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in mine{};
  len = sizeof mine;
  getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);

  std::string error;
  auto table = tovrin::readTcpTables(&error);
  ASSERT_TRUE(table) << error;
  // The sockets belong to the effective user, so me is the matching uid and me + 1 serves as a
  // different one.
  std::uint32_t me = geteuid();
  EXPECT_FALSE(foreignListener(*table, port, me));
  EXPECT_TRUE(foreignListener(*table, port, me + 1));
  EXPECT_FALSE(foreignPeer(*table, port, ntohs(mine.sin_port), me));
  EXPECT_TRUE(foreignPeer(*table, port, ntohs(mine.sin_port), me + 1));

  // The kernel's socket diagnostics give the same owners.
  auto listeners = tovrin::diagListeners(port);
  ASSERT_TRUE(listeners);
  ASSERT_EQ(listeners->size(), 1u);
  EXPECT_EQ(listeners->front().uid, me);
  auto peer = tovrin::diagConnection(port, ntohs(mine.sin_port));
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->size(), 1u);
  // State 1 is an established connection, the same code as "01" in the text table.
  EXPECT_EQ(peer->front().state, 1);
  EXPECT_EQ(peer->front().remotePort, ntohs(mine.sin_port));
  // A false result means the owner is the expected one; a true result reports a problem.
  EXPECT_FALSE(tovrin::checkListener(port, me));
  EXPECT_TRUE(tovrin::checkListener(port, me + 1));
  EXPECT_FALSE(tovrin::checkPeer(port, ntohs(mine.sin_port), me));
  EXPECT_TRUE(tovrin::checkPeer(port, ntohs(mine.sin_port), me + 1));
  // The cast brings the sum back to 16 bits, so port 65535 would wrap to 0.
  EXPECT_TRUE(tovrin::checkPeer(port, std::uint16_t(ntohs(mine.sin_port) + 1), me));  // no such connection
  close(client);
  close(server);
}

}  // namespace
