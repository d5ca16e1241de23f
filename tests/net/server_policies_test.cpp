// The HTTP side's policies on their own, without sockets: the failure throttle, the body allowance,
// the registry that decides which connection makes room for which, and the Basic header reader.

#include "platform/rpc_server/basic_auth.h"
#include "platform/rpc_server/body_allowance.h"
#include "platform/rpc_server/failure_throttle.h"
#include "platform/rpc_server/http_server.h"
#include "platform/rpc_server/proxy_header.h"
#include "platform/rpc_server/session_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace dimesc::net;
using namespace std::chrono_literals;

namespace {

using Clock = FailureThrottle::Clock;

// Units are plain numbers against a limit of 100: with 60 out, 41 would make 101 and is refused,
// while 40 lands exactly on the limit and fits.
TEST(BodyAllowance, SharesFitTheLimitAndComeBackWithTheirGuards) {
    BodyAllowance allowance(100);
    std::optional<BodyAllowance::Share> first = allowance.tryTake(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(allowance.tryTake(41)) << "past the limit";
    {
        std::optional<BodyAllowance::Share> second = allowance.tryTake(40);
        ASSERT_TRUE(second);
        EXPECT_EQ(allowance.used(), 100U);
        // The moved-from share is destroyed first, by the reset below, and must give nothing back.
        // The 40 units return once, when `moved` leaves the block, which brings the use from 100
        // down to 60.
        BodyAllowance::Share moved = std::move(*second);
        second.reset();
        EXPECT_EQ(allowance.used(), 100U) << "a moved share is given back once, by its new owner";
    }
    EXPECT_EQ(allowance.used(), 60U);
    first.reset();
    EXPECT_EQ(allowance.used(), 0U);
    EXPECT_FALSE(allowance.tryTake(101)) << "more than the whole limit never fits";
}

class FailureThrottleTest : public ::testing::Test {
  protected:
    // Every failure is recorded at the same instant, so none ages between calls and the count
    // reached is exactly `times` more than before.
    void fail(const std::string& address, const std::string& name, int times) {
        for (int i = 0; i < times; ++i) {
            throttle.noteFailure(address, name, now);
        }
    }
    // Turns a refusal into -1ms, which no granted wait can equal, since 0ms already means that the
    // check may go at once.
    std::chrono::milliseconds turn(const std::string& address, const std::string& name) {
        return throttle.takeTurn(address, name, now).value_or(-1ms);
    }

    FailureThrottle throttle{ThrottleSettings{}}; // 5 free failures, then 1 s doubling to 30 s
    // Read once and then passed to the calls that take a time, so waits come out exact however
    // slowly the test runs. A test that needs time to pass adds to it instead of sleeping.
    Clock::time_point now = Clock::now();
};

TEST_F(FailureThrottleTest, TheWaitGrowsWithTheFailuresOfANameUpToItsCeiling) {
    // The fifth failure brings 1 s and each further one doubles it: 8 failures give 1 s doubled
    // three times, 8 s. Ten would give 32 s, which the ceiling cuts to 30 s.
    const struct {
        int failures;
        std::chrono::milliseconds wait;
    } cases[] = {{0, 0ms}, {4, 0ms}, {5, 1s}, {6, 2s}, {8, 8s}, {10, 30s}, {40, 30s}};
    for (const auto& c : cases) {
        FailureThrottle fresh;
        for (int i = 0; i < c.failures; ++i) {
            // With at most 40 failures, each address gets one at most, and the asking address
            // below has none. The wait can therefore come only from the name's count.
            fresh.noteFailure("10.0.0." + std::to_string(i % 200), "ana", now); // any address
        }
        EXPECT_EQ(fresh.takeTurn("10.9.9.9", "ana", now), c.wait) << c.failures << " failures";
    }
}

// Granting a turn also books it. The clock stands still here, so each later check of the name is
// placed a second after the one booked before it, even from an address with no failures.
TEST_F(FailureThrottleTest, TurnsOfOneNameAreSpacedWhateverTheConnections) {
    fail("10.0.0.1", "ana", 5);
    std::vector<std::chrono::milliseconds> turns;
    for (int i = 0; i < 5; ++i) {
        turns.push_back(turn("10.0.0." + std::to_string(10 + i), "ana"));
    }
    EXPECT_EQ(turns, (std::vector<std::chrono::milliseconds>{1s, 2s, 3s, 4s, 5s}))
        << "five checks asked at once from five addresses: one a second";
    EXPECT_EQ(turn("10.0.0.99", "bia"), 0ms) << "another name does not wait";
}

// Many checks of a clean name at once, as many connections guessing together: the free failures and
// one turn go at once, the others are spaced until those checks end.
TEST_F(FailureThrottleTest, ChecksUnderWayCountTowardsTheFreeFailures) {
    std::vector<std::chrono::milliseconds> turns;
    for (int i = 0; i < 7; ++i) {
        turns.push_back(turn("10.0.0." + std::to_string(10 + i), "ana"));
    }
    // No failure has been noted yet, so the spacing comes from the checks still open: five use up
    // the free failures, the sixth is the first turn after them, and the seventh waits 1 s.
    EXPECT_EQ(turns, (std::vector<std::chrono::milliseconds>{0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 1s}));
    EXPECT_EQ(turn("10.0.0.99", "bia"), 0ms) << "another name does not wait";
    // Each turn taken above has to be ended with the same address and name, or it would still
    // count as under way in the check that follows.
    for (int i = 0; i < 7; ++i) {
        throttle.endTurn("10.0.0." + std::to_string(10 + i), "ana");
    }
    EXPECT_EQ(turn("10.0.0.10", "ana"), 0ms) << "ended without a failure, nothing is held against ana";
}

TEST_F(FailureThrottleTest, ACheckWhoseTurnIsTooFarIsNotQueued) {
    fail("10.0.0.1", "ana", 10); // 30 s each, spaced by a second
    // The turns run from 30 s to 60 s, one second apart, which makes 31 of them. The next would
    // fall at 61 s and is refused.
    for (int i = 0; i < 31; ++i) {
        // A refusal comes back from the helper as -1ms, so this bound also proves that none of the
        // 31 checks was turned away.
        EXPECT_GE(turn("10.0.0.2", "ana"), 30s);
    }
    EXPECT_FALSE(throttle.takeTurn("10.0.0.2", "ana", now)) << "past the longest wait";
}

TEST_F(FailureThrottleTest, ATurnTheNameRefusesBooksNothingForTheAddress) {
    for (int i = 0; i < 5; ++i) {
        // Five different names with one failure each keep every name within its free failures,
        // while the address reaches five.
        throttle.noteFailure("10.0.0.1", "nome" + std::to_string(i), now); // its next check waits 1 s
    }
    fail("10.0.0.3", "ana", 10);
    // Books turns from another address until the name's queue is full. The loop ends because each
    // booked turn pushes the next one further out, until it is past the longest wait.
    while (throttle.takeTurn("10.0.0.2", "ana", now)) {
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(throttle.takeTurn("10.0.0.1", "ana", now)) << "ana's turns are too far";
    }
    // Had the three refused tries each booked a slot for the address, this turn would come later
    // than 1 s.
    EXPECT_EQ(turn("10.0.0.1", "bia"), 1s) << "the refused tries did not push back the address's turn";
}

TEST_F(FailureThrottleTest, OnlyTheUsersOwnSuccessAtThatAddressClearsIt) {
    fail("10.0.0.1", "ana", 3);
    fail("10.0.0.2", "ana", 3);
    throttle.noteSuccess("10.0.0.1", "bia");
    EXPECT_EQ(throttle.failuresOfName("ana", now), 6U) << "another user's success clears nothing";
    EXPECT_EQ(throttle.failuresOfAddress("10.0.0.1", now), 3U);
    throttle.noteSuccess("10.0.0.3", "ana");
    EXPECT_EQ(throttle.failuresOfName("ana", now), 6U) << "nor the user's own at another address";
    throttle.noteSuccess("10.0.0.1", "ana");
    EXPECT_EQ(throttle.failuresOfName("ana", now), 3U) << "what 10.0.0.2 did stays";
    EXPECT_EQ(throttle.failuresOfAddress("10.0.0.1", now), 0U);
    EXPECT_EQ(throttle.failuresOfAddress("10.0.0.2", now), 3U);
}

TEST_F(FailureThrottleTest, AnAddressGuessingManyNamesWaitsForItsOwnFailures) {
    for (int i = 0; i < 6; ++i) {
        throttle.noteFailure("10.0.0.1", "nome" + std::to_string(i), now);
    }
    // The name asked for has no failures, so the wait is the address's alone: six failures are one
    // past the fifth, and 1 s doubles to 2 s.
    EXPECT_EQ(turn("10.0.0.1", "outro"), 2s);
    EXPECT_EQ(turn("10.0.0.2", "outro"), 0ms) << "another address with the same name is free";
}

TEST_F(FailureThrottleTest, FailuresAreForgottenAfterFifteenMinutes) {
    fail("10.0.0.1", "ana", 8);
    EXPECT_EQ(throttle.failuresOfName("ana", now + 14min), 8U);
    EXPECT_EQ(throttle.failuresOfName("ana", now + 16min), 0U);
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", "ana", now + 16min), 0ms);
}

// Zero disables the throttle altogether; it does not mean that the very first failure already
// slows the caller down.
TEST(FailureThrottle, ThresholdZeroTurnsItOff) {
    FailureThrottle off(ThrottleSettings{.failuresBeforeSlowdown = 0});
    for (int i = 0; i < 100; ++i) {
        off.noteFailure("10.0.0.1", "ana");
    }
    EXPECT_EQ(off.takeTurn("10.0.0.1", "ana"), 0ms);
}

// A session that only records what the registry asked of it.
struct FakeSession : RegisteredSession {
    void stopIfIdle() override {}
    void forceClose() override {}
    void closeForRoom() override { closedForRoom = true; }
    bool closedForRoom = false;
};

class SessionRegistryTest : public ::testing::Test {
  protected:
    // `sessions` keeps each fake alive on the heap, so the returned reference and the pointer the
    // registry is given stay valid when the vector grows.
    FakeSession& open(const std::string& address, bool exempt = false) {
        sessions.push_back(std::make_shared<FakeSession>());
        registry.add(sessions.back().get(), sessions.back(), address, exempt);
        return *sessions.back();
    }
    // The flags are in the order of opening, so a position in an expected vector is the number of
    // the `open` call, counted from 0.
    std::vector<bool> closed() const {
        std::vector<bool> flags;
        for (const auto& session : sessions) {
            flags.push_back(session->closedForRoom);
        }
        return flags;
    }

    SessionRegistry registry{RoomLimits{.maxConnections = 6, .maxWaitingPerAddress = 2}};
    std::vector<std::shared_ptr<FakeSession>> sessions;
};

TEST_F(SessionRegistryTest, PastItsBoundAnAddressLosesItsOldestWaitingConnection) {
    open("10.0.0.1");
    open("10.0.0.2");
    open("10.0.0.1");
    open("10.0.0.1");
    EXPECT_EQ(closed(), (std::vector<bool>{true, false, false, false}));
    // The fake never calls `remove`, so a count of 2 shows that the registry itself stops counting
    // a connection once it has asked it to close.
    EXPECT_EQ(registry.waitingOf("10.0.0.1"), 2U);
}

// The first connection is the oldest, but its request takes it out of the waiting ones. The other
// two just fill the address's bound of 2, so nothing is closed.
TEST_F(SessionRegistryTest, AConnectionThatSentARequestIsNeverClosedForRoom) {
    registry.requested(&open("10.0.0.1"));
    open("10.0.0.1");
    open("10.0.0.1");
    EXPECT_EQ(closed(), (std::vector<bool>{false, false, false}));
}

// Each address has one connection, so only the total of 6 matters. Positions 0 and 3 have sent
// requests, which leaves position 1 as the oldest waiting when the seventh arrives.
TEST_F(SessionRegistryTest, WhenEverySlotIsTakenTheOldestWaitingOfAnyAddressGoes) {
    registry.requested(&open("10.0.0.1"));
    open("10.0.0.2");
    open("10.0.0.3");
    registry.requested(&open("10.0.0.4"));
    open("10.0.0.5");
    open("10.0.0.6");
    EXPECT_TRUE(registry.hasRoom()) << "full, but some are waiting";
    open("10.0.0.7");
    EXPECT_EQ(closed(), (std::vector<bool>{false, true, false, false, false, false, false}));
}

TEST_F(SessionRegistryTest, FullOfRequestedConnectionsThereIsNoRoom) {
    for (int i = 0; i < 6; ++i) {
        registry.requested(&open("10.0.0." + std::to_string(i)));
    }
    EXPECT_FALSE(registry.hasRoom());
    registry.remove(sessions.front().get());
    EXPECT_TRUE(registry.hasRoom());
}

// Four connections exceed the bound of 2 per address but stay below the total of 6, so only the
// exemption explains that none is closed.
TEST_F(SessionRegistryTest, ATrustedProxyIsFreeOfThePerAddressBound) {
    for (int i = 0; i < 4; ++i) {
        open("10.0.0.9", true);
    }
    EXPECT_EQ(closed(), (std::vector<bool>(4, false)));
}

TEST(BasicCredentials, TheClaimedNameIsReadWithoutThePassword) {
    // An empty `user` means that no name is claimed. The name ends at the first colon. In the last
    // case the final character decodes to the same letter as the valid form but leaves a nonzero
    // bit over, so the strict reading refuses it.
    const struct {
        const char* header;
        const char* user;
    } cases[] = {
        {"Basic YW5hOnNlbmhh", "ana"},   // ana:senha
        {"basic   YW5hOnNlbmhh", "ana"}, // the scheme in any case, blanks before the code
        {"Basic YW5hOmE6Yg==", "ana"},   // ana:a:b, the password may hold a colon
        {"Basic YW5h", "ana"},           // no colon: all of it is the name
        {"Bearer YW5hOnNlbmhh", ""},
        {"Basic !!!", ""},
        {"", ""},
        // What the credential check refuses claims no name either.
        {"Basic YW5hOnNlbmhh  ", ""}, // blanks after the code
        {"Basic YW5hOmE6Yg", ""},     // padding left out
        {"Basic YW5hOmE6Yg=", ""},    // padding short
        {"Basic YW5h=Om5h", ""},      // '=' inside
        {"Basic YW5hOmE6Yh==", ""},   // bits left over
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claimedUser(c.header), c.user) << c.header;
    }
    EXPECT_EQ(decodeBasicCredentials("Basic YW5hOnNlbmhh"), "ana:senha");
}

// Normally the bound is the descriptors less 256, at most 1024: 600 gives 344. With 400 that would
// leave only 144, and half of them, 200, is used instead. A single descriptor still allows one
// connection.
TEST(ConnectionBound, ConnectionsLeaveTheReserveOfDescriptorsFree) {
    HttpLimits limits; // 1024 connections, 256 descriptors kept
    const struct {
        std::size_t openFiles;
        std::size_t bound;
    } cases[] = {{1u << 20, 1024}, {1280, 1024}, {1024, 768}, {600, 344}, {400, 200}, {1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(connectionBound(limits, c.openFiles), c.bound) << c.openFiles << " descriptors";
    }
}

// Builds a version 2 header: a 12-byte signature, the version and command byte, the family byte,
// and the address length in two bytes, high byte first. The signature holds a zero byte, so its
// size is given explicitly; otherwise the string would end there.
std::string v2(unsigned char command, unsigned char family, std::string addresses) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(command);
    header += static_cast<char>(family);
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xFF);
    return header + addresses;
}

TEST(ProxyHeader, BothVersionsNameTheClientOrSayWhatIsMissing) {
    using State = ProxyHeader::State;
    // Source address, destination address, then the two ports, high byte first: 0x3039 is 12345
    // and 0x01bb is 443. The explicit size keeps the zero bytes.
    const std::string v4 = std::string("\x0a\x01\x02\x03\x7f\x00\x00\x01\x30\x39\x01\xbb", 12);
    // Two 16-byte addresses and two ports make 36 bytes, so with the 16 bytes before them the
    // whole header is 52.
    const std::string v6 =
        std::string(15, '\0') + "\x01" + std::string(16, '\0') + std::string("\x04\xd2\x00\x50", 4);
    const std::string mapped = std::string(10, '\0') + std::string("\xff\xff\x0a\x01\x02\x03", 6) +
                               std::string(15, '\0') + "\x01" + std::string("\x04\xd2\x00\x50", 4);
    // `length` counts the header alone, line end included, so whatever follows it, such as the GET
    // of the first case, is left for the next reader. Incomplete means that more bytes may still
    // finish the header; Invalid means that none can.
    const struct {
        std::string bytes;
        State state;
        std::size_t length;
        const char* address;
        std::uint16_t port;
    } cases[] = {
        {"PROXY TCP4 10.1.2.3 127.0.0.1 12345 443\r\nGET", State::Done, 41, "10.1.2.3", 12345},
        {"PROXY TCP6 ::1 ::1 1234 80\r\n", State::Done, 28, "::1", 1234},
        // An IPv4 client announced over IPv6 has the name it has when it comes in IPv4.
        {"PROXY TCP6 ::ffff:10.1.2.3 ::1 1234 80\r\n", State::Done, 40, "10.1.2.3", 1234},
        {"PROXY UNKNOWN\r\n", State::Done, 15, "", 0},
        {"PROXY TCP4 10.1.2.3 127.0.0.1 12", State::Incomplete, 0, "", 0},
        {"PROXY TCP4 ::1 ::1 1 2\r\n", State::Invalid, 0, "", 0}, // the family says otherwise
        {"PROXY TCP4 10.1.2.3 1.1.1.1 99999 1\r\n", State::Invalid, 0, "", 0},
        {"PROXY TCP4 " + std::string(120, '1'), State::Invalid, 0, "", 0}, // no line end in time
        {"POST /rpc/x HTTP/1.1\r\n", State::Invalid, 0, "", 0},
        {v2(0x21, 0x11, v4) + "\x16\x03", State::Done, 28, "10.1.2.3", 12345},
        {v2(0x21, 0x21, v6), State::Done, 52, "::1", 1234},
        {v2(0x21, 0x21, mapped), State::Done, 52, "10.1.2.3", 1234},
        {v2(0x20, 0x00, ""), State::Done, 16, "", 0}, // LOCAL: the proxy's own check
        {v2(0x21, 0x11, v4).substr(0, 20), State::Incomplete, 0, "", 0},
        {v2(0x31, 0x11, v4), State::Invalid, 0, "", 0}, // another version
    };
    for (const auto& c : cases) {
        const ProxyHeader header = parseProxyHeader(c.bytes);
        EXPECT_EQ(header.state, c.state) << c.bytes;
        // The other states carry no client, so the zeros and empty addresses in their rows are
        // only fillers and are not compared.
        if (c.state == State::Done) {
            EXPECT_EQ(header.length, c.length) << c.bytes;
            EXPECT_EQ(header.clientAddress, c.address) << c.bytes;
            EXPECT_EQ(header.clientPort, c.port) << c.bytes;
        }
    }
}

} // namespace
