// The dev server's answers, spoken to with raw frames of the shared codec.
#include "support/DevServer.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/CSessionKey.h"
#include "Common_Linux/CSocketClass.h"
#include "support/DeepTree.h"
#include "support/RawFrameClient.h"
#include "support/ReferenceMd5.h"

namespace {

// Sets up a development server, starts it and checks its answers through RawClient connections to
// its port. The fixture registers projects and a user; a test then adds its own settings and
// faults, calls Start, and drives one or more connections. A connection exchanges the global key
// first and logs in second, which LoggedIn does in one call. The constant here is the total hash a
// login reports while the project Docs holds no file.
const std::string EmptyHash = "d41d8cd98f00b204e9800998ecf8427e";

// Retries Check for up to five seconds.
template <class Check>
bool Eventually(Check check) {
    // A steady clock keeps the limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!check()) {
        // The deadline is looked at only after a failed check, so Check runs at least once and
        // once more after the last sleep. A Check that blocks is not interrupted, so the total can
        // exceed five seconds.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// GoogleTest builds a new fixture for each test, so users, faults, settings and login state do not
// carry over from one test to the next.
class DevServerTest : public ::testing::Test {
protected:
    // alice may use Docs but not Other. Other exists so that LoginRefusals can tell a project
    // denied to the user from one the server lacks.
    DevServerTest() {
        server.AddProject("Docs");
        server.AddProject("Other");
        server.AddUser("alice", "secret", {"Docs"});
    }

    // Uses EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed login therefore still hands back a client, and the test goes on.
    // The connection lasts as long as the returned pointer, so a caller that ignores the result
    // drops it at the end of the statement.
    std::unique_ptr<RawClient> LoggedIn(std::string* Hash = nullptr) {
        auto client = std::make_unique<RawClient>(server.Port());
        EXPECT_TRUE(client->ExchangeKey(server.Configure().GlobalKey));
        EXPECT_EQ(client->Login("alice", "secret", "Docs", Hash), CLoginPayload::StatusAccepted);
        return client;
    }

    DevServer server;
};

TEST_F(DevServerTest, LoginAnswersTheTotalHashOfTheProjectFolder) {
    server.Start();
    std::string hash;
    // Logged out, so that the next login does not depend on how soon the
    // server sees this connection end.
    EXPECT_EQ(StatusOf(LoggedIn(&hash)->Exchange(Short(PacketCommand::Logout, Ok))), Ok);
    EXPECT_EQ(hash, EmptyHash);

    // One file in the root: one folder hash over "RootFolder", the name and
    // the two halves of its file time; the total hash over that.
    server.WriteProjectFile("Docs", "a.txt", "x");
    const std::string file = server.ProjectFolder("Docs") + "/a.txt";
    const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    // The time is pinned because it enters the hash; with the time of writing the expected value
    // could not be worked out.
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
    // 1700000000 seconds give 133444736000000000, whose low half is 3329032192 and whose high half
    // is 31070023. The hashed text is thus RootFoldera.txt332903219231070023: decimal halves, low
    // one first, no separators or padding. The content x is not part of it.
    const unsigned long long filetime = 1700000000ULL * 10000000ULL + 116444736000000000ULL;
    const std::string folderHash =
        ReferenceMd5("RootFolder"
            "a.txt" +
            std::to_string(filetime & 0xFFFFFFFF) + std::to_string(filetime >> 32));
    // The file was written after Start, so this login passes only if the server scans the folder
    // again instead of keeping its first result.
    LoggedIn(&hash);
    // With one folder the total is the hash of that folder's hash text, hence the second
    // ReferenceMd5.
    EXPECT_EQ(hash, ReferenceMd5(folderHash));
}

// The server scans with the client's scanner: a project folder nested
// twenty thousand levels deep is answered like any other, no crash.
TEST_F(DevServerTest, DeeplyNestedProjectIsScannedOnLogin) {
    // At 20000 levels the full path is far longer than the 4096 bytes Linux accepts in one path,
    // so the bottom file cannot be opened by its whole name.
    const DeepTree tree(server.ProjectFolder("Docs"), 20000, "bottom.txt", 1700000000);
    ASSERT_TRUE(tree.Ok());
    server.Start();
    std::string hash;
    LoggedIn(&hash);
    const unsigned long long filetime = 1700000000ULL * 10000000ULL + 116444736000000000ULL;
    // Same recipe as for a file in the root, with the long folder name in place of RootFolder. A
    // single folder hash goes into the total: the folders above the deepest one add nothing to it.
    const std::string folderHash =
        ReferenceMd5(tree.HashedFoldername() + "bottom.txt" + std::to_string(filetime & 0xFFFFFFFF) +
            std::to_string(filetime >> 32));
    EXPECT_EQ(hash, ReferenceMd5(folderHash));
    // The tree is a local and is destroyed before the fixture's server, so without this call the
    // server would still be running while its project folder is taken away.
    server.Stop();  // before the tree goes
}

TEST_F(DevServerTest, ReadingsAfterLoginAndNoneBefore) {
    // A negative value shows that the sign survives the single byte: -10 travels as 246.
    server.Configure().Temperature = -10;
    server.Configure().DiscSpace = 17;
    server.Configure().ExternalIP = "203.0.113.7";
    server.Start();

    // This connection does neither key exchange nor login. It gets an answer to the availability
    // request, while the four commands below are refused; the refusals do not close it, since the
    // loop reuses it.
    RawClient early(server.Port());
    EXPECT_EQ(StatusOf(early.Exchange(Short(PacketCommand::ServerAvailable, Ok))), Ok);
    for (std::uint8_t command : {PacketCommand::GetTemperature, PacketCommand::GetDiscSpace,
                                 PacketCommand::GetExternalIP, PacketCommand::Logout})
        EXPECT_EQ(StatusOf(early.Exchange(Short(command, Ok))), Failed) << int(command);

    auto client = LoggedIn();
    const Bytes temperature = client->Exchange(Short(PacketCommand::GetTemperature));
    // Four header bytes, one value and the checksum make six. The size is asserted because the
    // next lines index into the answer.
    ASSERT_EQ(temperature.size(), 6u);
    EXPECT_TRUE(CPacketFrame::CheckIncommingPacket(temperature.data(), temperature.size()));
    EXPECT_EQ(temperature[3], 1);
    EXPECT_EQ(static_cast<std::int8_t>(temperature[4]), -10);
    // The last byte is the XOR of those before it: CC ^ 33 = FF, then FA, FB and finally EA with
    // the value 17.
    EXPECT_EQ(client->Exchange(Short(PacketCommand::GetDiscSpace)),
              (Bytes{0xCC, 0x33, 0x05, 1, 17, 0xCC ^ 0x33 ^ 0x05 ^ 1 ^ 17}));
    const Bytes address = client->Exchange(Short(PacketCommand::GetExternalIP));
    // Below five bytes the two iterators of the next check would cross, and building the string
    // from them would be undefined.
    ASSERT_GE(address.size(), 5u);
    EXPECT_EQ(std::string(address.begin() + 4, address.end() - 1), "203.0.113.7");

    EXPECT_EQ(StatusOf(client->Exchange(Short(PacketCommand::KeepAlive))), Ok);
    EXPECT_EQ(StatusOf(client->Exchange(Short(PacketCommand::ServerAvailable, Ok))), Ok);
    EXPECT_EQ(StatusOf(client->Exchange(Short(PacketCommand::Logout, Ok))), Ok);
    // Logout ends the login but not the connection: the request is still answered, now with a
    // refusal as before the login.
    EXPECT_EQ(StatusOf(client->Exchange(Short(PacketCommand::GetTemperature))), Failed);
}

TEST_F(DevServerTest, LoginRefusals) {
    // bob is allowed to use Missing, but no such project was added, so his refusal can come only
    // from the absent project.
    server.AddUser("bob", "pw", {"Docs", "Missing"});
    server.Start();
    struct Case {
        const char* What;
        // An empty GlobalKey stands for the server's own key, filled in by the loop.
        std::string GlobalKey, User, Password, Project;
    } cases[] = {
        {"wrong password", "", "alice", "wrong", "Docs"},
        {"unknown user", "", "mallory", "secret", "Docs"},
        {"project of another user", "", "alice", "secret", "Other"},
        {"project the server lacks", "", "bob", "pw", "Missing"},
        {"wrong global key", "not the key", "alice", "secret", "Docs"},
    };
    for (const Case& c : cases) {
        RawClient client(server.Port());
        // The exchange succeeds even with the wrong key; the mismatch shows only in the login that
        // follows.
        ASSERT_TRUE(
            client.ExchangeKey(c.GlobalKey.empty() ? server.Configure().GlobalKey : c.GlobalKey));
        // The five causes share the answer 0x00, so the reply does not tell which one applied.
        EXPECT_EQ(client.Login(c.User, c.Password, c.Project), 0x00) << c.What;
    }
}

TEST_F(DevServerTest, ConfiguredRefusalsStrikeAsOftenAsAsked) {
    // Each of the three faults is limited to one strike. The first hits the key exchange, the
    // other two hit logins, and the calls below use them up one by one on a single connection.
    server.AddFault(DevServer::Fault::BackupRunning, 0, 1);
    server.AddFault(DevServer::Fault::RefuseParallelSync, 0, 1);
    server.AddFault(DevServer::Fault::RefuseNoMoreClients, 0, 1);
    server.Start();
    RawClient client(server.Port());
    EXPECT_FALSE(client.ExchangeKey(server.Configure().GlobalKey));  // sixteen zero bytes
    ASSERT_TRUE(client.ExchangeKey(server.Configure().GlobalKey));
    EXPECT_EQ(client.Login("alice", "secret", "Docs"), CLoginPayload::StatusParallelSync);
    EXPECT_EQ(client.Login("alice", "secret", "Docs"), CLoginPayload::StatusNoMoreClients);
    // The third login passes without a new key exchange, so a refusal leaves the exchanged key in
    // force.
    EXPECT_EQ(client.Login("alice", "secret", "Docs"), CLoginPayload::StatusAccepted);
}

TEST_F(DevServerTest, OneSynchronisationPerProjectPlusItsExtraConnections) {
    server.Start();
    auto first = LoggedIn();
    RawClient second(server.Port());
    ASSERT_TRUE(second.ExchangeKey(server.Configure().GlobalKey));
    EXPECT_EQ(second.Login("alice", "secret", "Docs"), CLoginPayload::StatusParallelSync);
    // The last argument marks an extra connection, which may join the synchronisation that made
    // the plain login fail one line earlier.
    EXPECT_EQ(second.Login("alice", "secret", "Docs", nullptr, true),
              CLoginPayload::StatusAccepted);

    // Logging out the first connection frees the project although the extra one is still open, as
    // the third login shows.
    EXPECT_EQ(StatusOf(first->Exchange(Short(PacketCommand::Logout, Ok))), Ok);
    auto third = std::make_unique<RawClient>(server.Port());
    ASSERT_TRUE(third->ExchangeKey(server.Configure().GlobalKey));
    EXPECT_EQ(third->Login("alice", "secret", "Docs"), CLoginPayload::StatusAccepted);

    // A connection that ends without logout frees the project too, once
    // the server has seen it end.
    third.reset();
    // The server notices the closed connection at some later moment, so one attempt could come too
    // early. Each try opens a new connection and skips the login if the key exchange fails.
    EXPECT_TRUE(Eventually([&] {
        RawClient fourth(server.Port());
        return fourth.ExchangeKey(server.Configure().GlobalKey) &&
               fourth.Login("alice", "secret", "Docs") == CLoginPayload::StatusAccepted;
    }));
}

TEST_F(DevServerTest, AnswerFaults) {
    const std::uint8_t available = PacketCommand::ServerAvailable;
    // The four faults apply to the same command, once each, and are met below in the order they
    // are added.
    server.AddFault(DevServer::Fault::WrongChecksum, available, 1);
    server.AddFault(DevServer::Fault::WrongCommandID, available, 1);
    server.AddFault(DevServer::Fault::NoAnswer, available, 1);
    server.AddFault(DevServer::Fault::Drop, available, 1);
    server.Start();
    RawClient client(server.Port());
    const Bytes request = Short(available, Ok);

    Bytes answer = client.Exchange(request);
    // The answer keeps its full length of four header bytes, two status bytes and the checksum, so
    // the damage lies in the checksum and not in a cut frame.
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_FALSE(CPacketFrame::CheckIncommingPacket(answer.data(), answer.size()));

    answer = client.Exchange(request);
    // The checksum must hold here, so that the command byte is the one thing wrong with the frame.
    ASSERT_TRUE(CPacketFrame::CheckIncommingPacket(answer.data(), answer.size()));
    EXPECT_NE(answer[2], available);

    // Silence must leave the connection open: the next request goes out on it, and only the Drop
    // fault closes it.
    client.Send(request);
    EXPECT_TRUE(client.Answer(300).empty());

    client.Send(request);
    EXPECT_TRUE(client.Closed());

    RawClient after(server.Port());  // every fault used up
    EXPECT_EQ(StatusOf(after.Exchange(request)), Ok);
}

TEST_F(DevServerTest, HostileInputEndsOnlyItsOwnConnection) {
    // Short, so that the unfinished frames below are given up soon; it has to be set before Start.
    server.Configure().FrameTimeoutMs = 300;
    server.Start();

    RawClient badChecksum(server.Port());
    Bytes frame = Short(PacketCommand::ServerAvailable, Ok);
    // The last byte is the checksum, and one flipped bit spoils it. The server answers such a
    // frame with a refusal.
    frame.back() ^= 0x01;
    EXPECT_EQ(StatusOf(badChecksum.Exchange(frame)), Failed);

    RawClient noMagic(server.Port());
    noMagic.Send({'G', 'E', 'T', ' ', '/', '\r', '\n'});
    EXPECT_TRUE(noMagic.Closed());

    RawClient truncated(server.Port());
    // The fourth byte announces 200 bytes but three follow, so the server waits for the rest until
    // the frame timeout.
    truncated.Send({0xAA, 0x55, PacketCommand::ServerAvailable, 200, 1, 2, 3});
    EXPECT_TRUE(truncated.Closed());

    RawClient longForm(server.Port());  // a 512-byte command cut short
    longForm.Send({0xAA, 0x55, PacketCommand::DeleteServerFile, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(longForm.Closed());

    // A new connection after four bad ones shows that the server still runs. An unknown command is
    // refused without closing the connection.
    RawClient fine(server.Port());
    EXPECT_EQ(StatusOf(fine.Exchange(Short(0x7F))), Failed);  // a command without handler
    EXPECT_EQ(StatusOf(fine.Exchange(Short(PacketCommand::ServerAvailable, Ok))), Ok);
}

// A client that floods requests and never reads an answer: once the answers
// fill the socket buffers the server waits for room to send, and the
// termination signal must still end it at once.
TEST_F(DevServerTest, TerminationEndsTheServerUnderAFloodOfUnreadAnswers) {
    server.Configure().ExternalIP = std::string(250, '7');  // big answers fill the buffers soon
    server.Start();
    auto client = LoggedIn();
    const Bytes request = Short(PacketCommand::GetExternalIP);
    Bytes flood;
    for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), request.begin(), request.end());
    // The client's own send gives up once the server takes nothing more
    // (after 20 waits of 10 ms): the server is stuck sending answers.
    client->SetSendRetryLimit(20);
    bool stuck = false;
    // A send that takes fewer bytes than offered means the server has stopped reading. The limit
    // of 2000 rounds ends the test if that does not happen.
    for (int i = 0; i < 2000 && !stuck; ++i) stuck = client->Send(flood) < static_cast<long>(flood.size());
    ASSERT_TRUE(stuck) << "the server kept reading";

    const auto start = std::chrono::steady_clock::now();
    // The client stays connected and reads nothing, so no room for sending appears; the signal
    // itself has to break the wait.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_F(DevServerTest, ConnectionsBeyondTheBoundAreClosed) {
    server.Configure().MaxConnections = 2;
    server.Start();
    auto first = std::make_unique<RawClient>(server.Port());
    RawClient second(server.Port());
    // A connect can succeed before the server has accepted it. Getting an answer on both
    // connections proves they are counted before the third arrives.
    EXPECT_EQ(StatusOf(first->Exchange(Short(PacketCommand::ServerAvailable, Ok))), Ok);
    EXPECT_EQ(StatusOf(second.Exchange(Short(PacketCommand::ServerAvailable, Ok))), Ok);
    RawClient third(server.Port());
    EXPECT_TRUE(third.Closed());

    // Frees one of the two places while the second connection keeps the other. The server sees the
    // end only later, so the fourth connection is retried.
    first.reset();
    EXPECT_TRUE(Eventually([&] {
        RawClient fourth(server.Port());
        return StatusOf(fourth.Exchange(Short(PacketCommand::ServerAvailable, Ok))) == Ok;
    }));
}

TEST_F(DevServerTest, RelayPassesANamedConnectionToTheServer) {
    server.Configure().RelayIdentifier = "ZELVANE42";
    server.Start();
    ASSERT_GT(server.RelayPort(), 0);

    // The request is built in a buffer of full frame size, then cut to the length the builder
    // returns.
    auto identify = [&](const char* Identifier, RawClient& Client) {
        Bytes request(CPacketFrame::BufferSize);
        request.resize(CLoginPayload::BuildMachineIdentifierRequest(request.data(),
                                                                    CString::FromUtf8(Identifier)));
        return StatusOf(Client.Exchange(request));
    };
    RawClient stranger(server.RelayPort());
    // An unknown identifier gets this status and then the close.
    EXPECT_EQ(identify("SOMEONEELSE", stranger), (Bytes{0xAA, 0xAA}));
    EXPECT_TRUE(stranger.Closed());

    RawClient client(server.RelayPort());
    EXPECT_EQ(identify("ZELVANE42", client), Ok);
    // After the relay accepts the name, the same connection carries the usual key exchange and
    // login.
    ASSERT_TRUE(client.ExchangeKey(server.Configure().GlobalKey));
    std::string hash;
    EXPECT_EQ(client.Login("alice", "secret", "Docs", &hash), CLoginPayload::StatusAccepted);
    EXPECT_EQ(hash, EmptyHash);
}

TEST(DevServerStart, RefusesConfigurationsItCannotServe) {
    // Each row spoils one setting, several of them just past a limit: 128 is one above the largest
    // signed byte, 101 one above 100 %. The lambdas capture nothing, so they convert to plain
    // function pointers.
    const struct {
        const char* What;
        void (*Spoil)(DevServer&);
    } cases[] = {
        {"no global key", [](DevServer& s) { s.Configure().GlobalKey = ""; }},
        {"temperature beyond a signed byte", [](DevServer& s) { s.Configure().Temperature = 128; }},
        {"disc space above 100 %", [](DevServer& s) { s.Configure().DiscSpace = 101; }},
        {"external address beyond one frame",
         [](DevServer& s) { s.Configure().ExternalIP = std::string(256, '1'); }},
        {"relative project folder", [](DevServer& s) { s.AddProject("Docs", "projects/Docs"); }},
        {"answer fault without command", [](DevServer& s) { s.AddFault(DevServer::Fault::Drop); }},
    };
    for (const auto& c : cases) {
        // A new server per row, so that one spoiled setting cannot cause the refusal of the next.
        DevServer server;
        c.Spoil(server);
        EXPECT_THROW(server.Start(), std::runtime_error) << c.What;
    }
}

}  // namespace
