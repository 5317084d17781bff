/*
 * Tests the /proc/net/tcp reading that finds which user owns a TCP socket. A sample table holds a
 * listener, both sides of one loopback connection and a TIME_WAIT entry. It is searched by local
 * address, local port, remote address, remote port and family. The answer is the uid column, or
 * nullopt when no entry matches, two entries match, or the entry has no real owner. The samples
 * print addresses the way a little-endian machine does, so the tests that use them skip elsewhere.
 * Malformed lines are checked one by one to be rejected.
 */
#include "case_label.h"
#include "platform/posix/proc_net_tcp.h"

#include <bit>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using platform::TcpEndpoint;
using platform::posix::ownerInProcNetTcp;
using platform::posix::parseProcNetTcpLine;

// The lines below are the kernel's text as a little-endian machine prints it.
bool littleEndian() {
    // std::endian comes from <bit> and is fixed at compile time, so the skip decision costs
    // nothing at run time.
    return std::endian::native == std::endian::little;
}

// Fills the first four address bytes in order, so v4(127, 0, 0, 1, …) must match the 0100007F the
// kernel prints on a little-endian machine.
TcpEndpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    TcpEndpoint endpoint;
    endpoint.address = {a, b, c, d};
    endpoint.port = port;
    return endpoint;
}

// ::1: the sixteenth address byte is set to 1 and the endpoint is marked IPv6.
TcpEndpoint v6Loopback(std::uint16_t port) {
    TcpEndpoint endpoint;
    endpoint.ipv6 = true;
    endpoint.address[15] = 1;
    endpoint.port = port;
    return endpoint;
}

const TcpEndpoint kClient = v4(127, 0, 0, 1, 41000); // 0xA028
const TcpEndpoint kServer = v4(127, 0, 0, 1, 9001);  // 0x2329

// A loopback connection as /proc/net/tcp lists it: the service's listener,
// its side of the connection (user 0) and the client's side (user 65534),
// and an old connection from the same client port now in TIME_WAIT, which
// the kernel lists with user 0 and no inode.
const std::string kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
    "0 40211 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:2329 0100007F:A028 01 00000000:00000000 00:00000000 00000000     0        "
    "0 40300 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:A028 0100007F:2329 01 00000000:00000000 00:00000000 00000000 65534        "
    "0 40299 1 0000000000000000 20 4 28 10 -1\n"
    "   3: 0100007F:A029 0100007F:2329 06 00000000:00000000 03:000016A8 00000000     0        "
    "0 0 3 0000000000000000\n";

TEST(ProcNetTcp, FindsTheSocketByAllFourValues) {
    if (!littleEndian())
        GTEST_SKIP() << "the sample table is a little-endian machine's";
    // The client's side, not the server's own socket of the same connection.
    EXPECT_EQ(ownerInProcNetTcp(kTable, kClient, kServer), 65534U);
    // With local and remote swapped, the match is the server's side of the same connection, slot
    // 1, whose uid is 0.
    EXPECT_EQ(ownerInProcNetTcp(kTable, kServer, kClient), 0U);
    TcpEndpoint otherAddress = kServer;
    otherAddress.address[3] = 2;
    EXPECT_EQ(ownerInProcNetTcp(kTable, kClient, otherAddress), std::nullopt);
    TcpEndpoint otherPort = kServer;
    otherPort.port = 9002;
    EXPECT_EQ(ownerInProcNetTcp(kTable, kClient, otherPort), std::nullopt);
    // Same bytes, other family.
    TcpEndpoint asV6 = kClient;
    asV6.ipv6 = true;
    TcpEndpoint serverV6 = kServer;
    serverV6.ipv6 = true;
    EXPECT_EQ(ownerInProcNetTcp(kTable, asV6, serverV6), std::nullopt);
}

// Both checks give nullopt rather than a uid: the TIME_WAIT entry has inode 0, and the listener's
// remote side is all zeros.
TEST(ProcNetTcp, SocketsWithoutARealOwnerAreUnknown) {
    if (!littleEndian())
        GTEST_SKIP() << "the sample table is a little-endian machine's";
    // TIME_WAIT says user 0, which would pass for root's own.
    EXPECT_EQ(ownerInProcNetTcp(kTable, v4(127, 0, 0, 1, 0xA029), kServer), std::nullopt);
    // A listener is nobody's peer.
    EXPECT_EQ(ownerInProcNetTcp(kTable, kServer, v4(0, 0, 0, 0, 0)), std::nullopt);
}

TEST(ProcNetTcp, TwoLinesForOneSocketAreUnknown) {
    if (!littleEndian())
        GTEST_SKIP() << "the sample table is a little-endian machine's";
    // A second established entry with the same four values but uid 1000 makes the match ambiguous,
    // so neither uid is returned.
    const std::string twice =
        kTable +
        "   4: 0100007F:A028 0100007F:2329 01 00000000:00000000 00:00000000 00000000  1000  "
        "0 40400 1\n";
    EXPECT_EQ(ownerInProcNetTcp(twice, kClient, kServer), std::nullopt);
}

TEST(ProcNetTcp, ReadsIpv6Lines) {
    if (!littleEndian())
        GTEST_SKIP() << "the sample table is a little-endian machine's";
    // In IPv6 lines each four-byte word of the address is printed little-endian, so ::1 appears as
    // 0000…01000000 rather than ending in 01.
    const std::string table =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:B3F2 00000000000000000000000001000000:2329 01 "
        "00000000:00000000 00:00000000 00000000  1000        0 51733 1 0000000000000000 20 4 "
        "30 10 -1\n"
        // ::ffff:127.0.0.1, the IPv4-mapped form of the same address.
        "   1: 0000000000000000FFFF00000100007F:B3F3 0000000000000000FFFF00000100007F:2329 01 "
        "00000000:00000000 00:00000000 00000000  1001        0 51734 1\n";
    EXPECT_EQ(ownerInProcNetTcp(table, v6Loopback(0xB3F2), v6Loopback(9001)), 1000U);
    TcpEndpoint mapped;
    mapped.ipv6 = true;
    // An IPv4-mapped address is matched as a sixteen-byte IPv6 endpoint, in the same byte-swapped
    // word form as the table.
    mapped.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    mapped.port = 0xB3F3;
    TcpEndpoint mappedServer = mapped;
    mappedServer.port = 9001;
    EXPECT_EQ(ownerInProcNetTcp(table, mapped, mappedServer), 1001U);
}

struct BadLine {
    std::string label;
    std::string line;
};

// Value-parameterized fixture: each BadLine becomes its own test, named by the generator given to
// the instantiation.
class ProcNetTcpBadLine : public testing::TestWithParam<BadLine> {};

// A bad line must give nullopt, never an entry with some fields filled.
TEST_P(ProcNetTcpBadLine, IsSkipped) {
    EXPECT_EQ(parseProcNetTcpLine(GetParam().line), std::nullopt) << GetParam().line;
}

// Rejected: a uid beyond 32 bits or negative, a five-digit remote port, local and remote of
// different families, and a state of three digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcNetTcpBadLine,
    testing::Values(
        BadLine{"uid_over_32_bits", "   2: 0100007F:A028 0100007F:2329 01 00000000:00000000 "
                                    "00:00000000 00000000 4294967296 0 1"},
        BadLine{"negative_uid", "   2: 0100007F:A028 0100007F:2329 01 00000000:00000000 "
                                "00:00000000 00000000 -1 0 1"},
        BadLine{"remote_port_of_five_digits", "   2: 0100007F:A028 0100007F:02329 01 "
                                              "00000000:00000000 00:00000000 00000000 0 0 1"},
        BadLine{"mixed_families", "   2: 0100007F:A028 00000000000000000000000001000000:2329 01 "
                                  "00000000:00000000 00:00000000 00000000 0 0 1"},
        BadLine{"three_digit_state", "   2: 0100007F:A028 0100007F:2329 001 00000000:00000000 "
                                     "00:00000000 00000000 0 0 1"}),
    ByLabel{});

} // namespace
