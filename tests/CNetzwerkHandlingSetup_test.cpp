/*
 * Checks the setup tool's protocol object byte by byte against a scripted server. Typically a test
 * builds an answer, hands it to HostileServer, connects a fresh CNetzwerkHandlingSetup and runs a
 * command; it then compares the result, the output arguments and, where the request matters, the
 * frame that the server kept. EncryptedAnswer builds encrypted answers and DecryptedRequest undoes
 * the same two layers on requests: encryption with a key derived from the command's template and
 * the global key, and below it an XOR with the first byte. The answer has to be set before the
 * command is sent.
 */
#include "Common/Setup/CNetzwerkHandlingSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CLanguage.h"
#include "Common/CPacketFrame.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "support/DevServer.h"
#include "support/LoopbackClient.h"
#include "support/QueueRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace {

using Bytes = ScriptedPeer::Bytes;

// Both ends of the encrypted commands use this key: the helpers below derive the server's side
// from it and the tests pass it to the client. Its 13 characters also enter the lengths in the
// configuration tests.
const CString GlobalKey = L"TestGlobalKey";
const std::uint8_t KeyData[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// Computed with md5sum: printf '%s' 'pnGgBgA303abcvEg1cHU0yg' | md5sum
TEST(CCommandKey, IsTheFrontOfTheDigestOfTheFilledTemplate) {
    // The expected value has 16 hex digits, the first half of the 32 that an MD5 digest has.
    EXPECT_EQ(CCommandKey::Derive(BuildSettings::KeyTemplateGetServerVersion, L"abc"),
              CString(L"d2771b02b690930b"));
}

// An answer as a server builds it: byte 0 the scramble byte S, every later
// byte XORed with it, encrypted with the command key.
Bytes EncryptedAnswer(std::uint8_t Command, const char* Template, Bytes Plain,
                      std::uint8_t Scramble = 0x5A) {
    // Byte 0 of Plain is overwritten, so callers pass a 0 there and Plain must not be empty. With
    // 0x5A, the version bytes 6 and 21 become 0x5C and 0x4F before encryption.
    Plain[0] = Scramble;
    for (std::size_t i = 1; i < Plain.size(); ++i) Plain[i] ^= Scramble;
    CAES aes;
    aes.SetKey(CCommandKey::Derive(Template, GlobalKey));
    char encrypted[512];
    unsigned int length = 0;
    aes.EncryptBinary(reinterpret_cast<const char*>(Plain.data()),
                      static_cast<unsigned int>(Plain.size()), encrypted, &length);
    return ScriptedPeer::Answer(Command, Bytes(encrypted, encrypted + length));
}

// Leaves byte 0 as zero for the scramble byte and puts the marker at 1 and 2, so Marked({6}) is
// four bytes long with the 6 at index 3.
Bytes Marked(std::initializer_list<std::uint8_t> After) {
    Bytes plain(3 + After.size());
    plain[1] = BuildSettings::PayloadMarker[0];
    plain[2] = BuildSettings::PayloadMarker[1];
    std::copy(After.begin(), After.end(), plain.begin() + 3);
    return plain;
}

Bytes Append(Bytes Plain, const std::string& Text) {
    Plain.insert(Plain.end(), Text.begin(), Text.end());
    return Plain;
}

// A scripted server whose next answers the test sets; it also keeps the last
// request it received.
class HostileServer {
public:
    HostileServer()
        : Peer([this](const Bytes& Request) {
              // The callback and the test share Answer and LastRequest, so each access takes Lock.
              // The request is kept before the answer goes out, which is why a test can read it
              // once its command has returned.
              std::lock_guard<std::mutex> guard(Lock);
              LastRequest = Request;
              return Answer;
          }) {}

    void Answers(const Bytes& Next) {
        std::lock_guard<std::mutex> guard(Lock);
        Answer = Next;
    }
    Bytes Request() {
        std::lock_guard<std::mutex> guard(Lock);
        return LastRequest;
    }
    int Port() const { return Peer.Port(); }
    std::vector<std::uint8_t> Commands() { return Peer.Commands(); }

private:
    // Peer stays last: it is built after the members its callback uses and destroyed before them.
    std::mutex Lock;
    Bytes Answer;
    Bytes LastRequest;
    ScriptedPeer Peer;
};

class SetupProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { Language.Load(Language_EN); }

    // A connected object (no settle pause).
    void Connect(CNetzwerkHandlingSetup& Net, int Port) {
        Net.SetSettlePause(0);
        ASSERT_TRUE(Net.Connect(L"127.0.0.1", Port, nullptr, 2000));
    }

    HostileServer Server;
};

TEST_F(SetupProtocolTest, PingNamesWhyItFailed) {
    struct Case {
        const char* Name;
        Bytes Answer;
        bool Result;
        const wchar_t* Error;
    };
    Bytes corrupt = ScriptedPeer::Answer(PacketCommand::Ping, {0xCC, 0x33});
    // Flipping the lowest bit of the last byte spoils the checksum while the payload stays the
    // accepted one, so the error can come from the checksum alone.
    corrupt.back() ^= 0x01;
    const Case cases[] = {
        {"accepted", ScriptedPeer::Answer(PacketCommand::Ping, {0xCC, 0x33}), true, L""},
        {"payload 0x02 0xCC 0x34", ScriptedPeer::Answer(PacketCommand::Ping, {0xCC, 0x34}), false,
         L"Network: Payload error"},
        {"wrong checksum", corrupt, false, L"Network: corrupt answer from server"},
        {"frame too short", ScriptedPeer::Answer(PacketCommand::Ping, {}), false,
         L"Network: no answer from server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Answers(c.Answer);
        // A new object per case, as one object connects only once.
        CNetzwerkHandlingSetup net;
        Connect(net, Server.Port());
        CString error;
        EXPECT_EQ(net.CommandPing(&error), c.Result);
        EXPECT_EQ(error, CString(c.Error));
        // The checksum comes to 0x03. The same request is expected in every case, as only the
        // answers differ.
        EXPECT_EQ(Server.Request(), (Bytes{0xAA, 0x55, 0x01, 0x02, 0xCC, 0x33, 0xAA ^ 0x55 ^ 0x01 ^ 0x02 ^ 0xCC ^ 0x33}));
    }
}

TEST_F(SetupProtocolTest, GlobalKeyIsDescrambledWithFifteenKeyDataBytes) {
    // Characters XOR key data (cycle of bytes 0..14) XOR the scramble byte.
    const std::string key = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
    const std::uint8_t scramble = 0x3C;
    Bytes payload = {scramble};
    // Key character 0, 'A', becomes 0x41 ^ 0x11 ^ 0x3C = 0x6C. Character 15, 'P', starts the cycle
    // again with 0x11 and gives 0x7D; with 20 characters the wrap is covered, and a cycle of 16
    // would fail from there on.
    for (std::size_t i = 0; i < key.size(); ++i)
        payload.push_back(static_cast<std::uint8_t>(key[i]) ^ KeyData[i % 15] ^ scramble);
    struct Case {
        const char* Name;
        Bytes Answer;
        bool Result;
        std::string Key;
    };
    const Case cases[] = {
        {"20 characters", ScriptedPeer::Answer(PacketCommand::GetGlobalKey, payload), true, key},
        {"m = 1", ScriptedPeer::Answer(PacketCommand::GetGlobalKey, {scramble}), true, ""},
        {"m = 0", ScriptedPeer::Answer(PacketCommand::GetGlobalKey, {}), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Answers(c.Answer);
        CNetzwerkHandlingSetup net;
        Connect(net, Server.Port());
        // The old text must be gone even after the failure with no payload, where the result is
        // false and the key empty. A payload of the scramble byte alone is a success with an empty
        // key.
        CString read = L"previous";
        EXPECT_EQ(net.GetGlobalKey(read, KeyData), c.Result);
        EXPECT_EQ(read.ToUtf8(), c.Key);
    }
}

TEST_F(SetupProtocolTest, EncryptedAnswersAreCheckedBeforeTheyAreRead) {
    const std::string id(32, 'Q');
    const std::uint8_t vm0 = BuildSettings::VersionMarker[0], vm1 = BuildSettings::VersionMarker[1];
    struct Case {
        const char* Name;
        Bytes Answer;
        bool Identifier, Version, Password;
    };
    // An answer fits at most one of the three commands. Length 31 is refused although 32
    // characters follow, and length 100 because just 6 do; the other-key case has the right
    // content and fails on the key alone.
    const Case cases[] = {
        {"identifier", EncryptedAnswer(0x51, BuildSettings::KeyTemplateGetServerIdentifier, Append({0, 32}, id)), true, false, false},
        {"identifier length 31", EncryptedAnswer(0x51, BuildSettings::KeyTemplateGetServerIdentifier, Append({0, 31}, id)), false, false, false},
        {"version", EncryptedAnswer(0x52, BuildSettings::KeyTemplateGetServerVersion, {0, 6, 21, vm0, vm1}), false, true, false},
        {"version, wrong marker", EncryptedAnswer(0x52, BuildSettings::KeyTemplateGetServerVersion, {0, 6, 21, vm0, 0}), false, false, false},
        {"version, other key", EncryptedAnswer(0x52, BuildSettings::KeyTemplateGetServerIdentifier, {0, 6, 21, vm0, vm1}), false, false, false},
        {"password", EncryptedAnswer(0x54, BuildSettings::KeyTemplateGetRemotePassword, Append(Marked({6}), "geheim")), false, false, true},
        {"password longer than its payload", EncryptedAnswer(0x54, BuildSettings::KeyTemplateGetRemotePassword, Append(Marked({100}), "geheim")), false, false, false},
        {"password, wrong marker", EncryptedAnswer(0x54, BuildSettings::KeyTemplateGetRemotePassword, Append({0, 1, 2, 6}, "geheim")), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Answers(c.Answer);
        CNetzwerkHandlingSetup net;
        Connect(net, Server.Port());
        CString identifier = L"before";
        // All three commands run on one connection, so a later one still has to work after an
        // earlier one refused the answer.
        EXPECT_EQ(net.CommandGetServerIdentifier(identifier, GlobalKey), c.Identifier);
        // A refused answer leaves the output argument as it was, unlike GetGlobalKey, which
        // empties it.
        EXPECT_EQ(identifier.ToUtf8(), c.Identifier ? id : "before");
        std::uint8_t version[2] = {0, 0};
        EXPECT_EQ(net.CommandGetServerVersion(version, GlobalKey), c.Version);
        EXPECT_EQ(version[0], c.Version ? 6 : 0);
        EXPECT_EQ(version[1], c.Version ? 21 : 0);
        CString password = L"before";
        EXPECT_EQ(net.CommandGetRemotePassword(password, GlobalKey), c.Password);
        EXPECT_EQ(password.ToUtf8(), c.Password ? "geheim" : "before");
    }
}

TEST_F(SetupProtocolTest, FirstProjectCutsTheBlockByCharacters) {
    // There are 24 characters in 25 bytes. The counts 5, 4, 0, 0 and 15 add up to the characters,
    // while the size byte holds the bytes; with 9 for the group they ask for 33 characters and the
    // answer is refused.
    const std::string block = "FotosJörgjoe@example.org";  // ö: two bytes, one character
    struct Case {
        const char* Name;
        Bytes Plain;
        bool Result;
        bool Done;
    };
    const Case cases[] = {
        {"group and real name empty",
         Append(Marked({5, 4, 0, 0, 15, static_cast<std::uint8_t>(block.size()), 0xCC}), block), true, true},
        {"not done yet",
         Append(Marked({5, 4, 0, 0, 15, static_cast<std::uint8_t>(block.size()), 0x00}), block), true, false},
        {"counts beyond the block",
         Append(Marked({5, 4, 9, 0, 15, static_cast<std::uint8_t>(block.size()), 0xCC}), block), false, false},
        {"block beyond the payload", Append(Marked({5, 4, 0, 0, 15, 200, 0xCC}), block), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Answers(EncryptedAnswer(0x45, BuildSettings::KeyTemplateGetFirstProject, c.Plain));
        CNetzwerkHandlingSetup net;
        Connect(net, Server.Port());
        CString project = L"p", user = L"u", group = L"g", real = L"r", email = L"e";
        // Starts as the opposite of the expected value. The refused answers carry 0xCC too, yet
        // done must come out false: it is not taken from an answer that fails its checks.
        bool done = !c.Done;
        EXPECT_EQ(net.CommandGetFirstProject(project, user, group, real, email, GlobalKey, done),
                  c.Result);
        EXPECT_EQ(done, c.Done);
        if (c.Result) {
            EXPECT_EQ(project, CString(L"Fotos"));
            EXPECT_EQ(user, CString(L"J\u00f6rg"));
            EXPECT_TRUE(group.IsEmpty());
            EXPECT_TRUE(real.IsEmpty());
            EXPECT_EQ(email, CString(L"joe@example.org"));
        } else {
            EXPECT_EQ(project, CString(L"p"));
            EXPECT_EQ(email, CString(L"e"));
        }
    }
}

// The request as the server decrypts it.
Bytes DecryptedRequest(const Bytes& Frame, const char* Template) {
    CAES aes;
    aes.SetKey(CCommandKey::Derive(Template, GlobalKey));
    char plain[256];
    unsigned int length = 0;
    aes.DecryptBinary(reinterpret_cast<const char*>(Frame.data() + 4), Frame[3], plain, &length);
    Bytes bytes(plain, plain + length);
    // Starts at 1: XORing byte 0 with itself would make it zero and leave the rest scrambled.
    for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] ^= bytes[0];
    return bytes;
}

TEST_F(SetupProtocolTest, ConfigurationCountsCharactersAndBytes) {
    struct Case {
        const char* Name;
        Bytes Status;
        bool Result;
        bool Done;
    };
    const Case cases[] = {
        {"accepted", {0xCC, 0x33}, true, false},
        {"configured already", {0x55, 0x55}, false, true},
        {"anything else", {0x55, 0x33}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Answers(ScriptedPeer::Answer(PacketCommand::SetRaspiConfig, c.Status));
        CNetzwerkHandlingSetup net;
        Connect(net, Server.Port());
        bool done = !c.Done;
        EXPECT_EQ(net.CommandSetRaspiConfig(GlobalKey, L"Fotos", L"J\u00f6rg", L"pw", L"a@b.c", done),
                  c.Result);
        EXPECT_EQ(done, c.Done);
        const Bytes plain = DecryptedRequest(Server.Request(), BuildSettings::KeyTemplateSetRaspiConfig);
        ASSERT_GE(plain.size(), 9u);
        EXPECT_EQ(plain[1], BuildSettings::PayloadMarker[0]);
        EXPECT_EQ(plain[2], BuildSettings::PayloadMarker[1]);
        // Five counts in characters, 29 in all, but the size byte after them is 30 because the o
        // umlaut takes two bytes in UTF-8.
        EXPECT_EQ((Bytes{plain[3], plain[4], plain[5], plain[6], plain[7]}), (Bytes{13, 5, 4, 2, 5}));
        const std::string block = "TestGlobalKeyFotosJ\xc3\xb6rgpwa@b.c";
        EXPECT_EQ(plain[8], block.size());
        EXPECT_EQ(std::string(plain.begin() + 9, plain.begin() + 9 + block.size()), block);
    }
}

TEST_F(SetupProtocolTest, ConfigurationTooLongForOneFrameIsNotSent) {
    CNetzwerkHandlingSetup net;
    Connect(net, Server.Port());
    bool done = true;
    // The block has 13 + 5 + 4 + 2 + 230 = 254 bytes, which its own size byte could still hold;
    // with the 9 bytes before it the plain text is 263, more than the frame's one length byte can
    // state.
    const CString email(std::wstring(230, L'e'));
    EXPECT_FALSE(net.CommandSetRaspiConfig(GlobalKey, L"Fotos", L"anna", L"pw", email, done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(Server.Commands().empty());
}

TEST_F(SetupProtocolTest, UpdateSendsTheCommandWord) {
    Server.Answers(ScriptedPeer::Answer(PacketCommand::ServerUpdate, {0x55, 0x33}));
    CNetzwerkHandlingSetup net;
    Connect(net, Server.Port());
    EXPECT_TRUE(net.CommandServerUpdate(GlobalKey));
    const Bytes plain = DecryptedRequest(Server.Request(), BuildSettings::KeyTemplateServerUpdate);
    // One AES block: the scramble byte, the command word at 1 to 6, and 9 bytes that are not
    // compared.
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(0, std::memcmp(plain.data() + 1, BuildSettings::ServerUpdateCommandWord, 6));
}

TEST_F(SetupProtocolTest, OneConnectionPerObjectAndNothingSentUnconnected) {
    CNetzwerkHandlingSetup net;
    // Without a connection CommandPing fails and writes no error text, so the old text stays;
    // CommandSetRaspiConfig still sets done to false.
    CString error = L"unchanged";
    EXPECT_FALSE(net.CommandPing(&error));
    CString key;
    EXPECT_FALSE(net.GetGlobalKey(key, KeyData));
    bool done = true;
    EXPECT_FALSE(net.CommandSetRaspiConfig(GlobalKey, L"a", L"b", L"c", L"d", done));
    EXPECT_FALSE(done);
    EXPECT_EQ(error, CString(L"unchanged"));
    Connect(net, Server.Port());
    net.Disconnect();
    EXPECT_FALSE(net.Connect(L"127.0.0.1", Server.Port(), nullptr, 2000));
    EXPECT_FALSE(net.CommandServerUpdate(GlobalKey));
    EXPECT_TRUE(Server.Commands().empty());
}

}  // namespace
