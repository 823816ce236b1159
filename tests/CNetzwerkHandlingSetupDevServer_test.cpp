// The setup tool's protocol against the dev server: every command answered
// as a real server answers it, the configuration accepted once.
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

const CString GlobalKey = L"TestGlobalKey";
// The same 16 bytes as the hex string under KeyData in SetUp; the two must change together for
// GetGlobalKey to recover the key.
const std::uint8_t KeyData[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// --- Against the dev server --------------------------------------------------

class SetupDevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        // Configure hands out a reference, so the settings are filled in place, and this has to be
        // finished before Start.
        auto& settings = Server.Configure();
        settings.GlobalKey = GlobalKey.ToUtf8();
        // The values are UTF-8 bytes, while the tests expect the same text as wide strings: C3 A4
        // here is the single character U+00E4 there. The identifier has 32 characters.
        settings.Setup = {{"Identifier", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                          {"VersionMajor", "7"},
                          {"VersionMinor", "3"},
                          {"RemotePassword", "P\xc3\xa4sswort"},
                          {"KeyData", "112233445566778899aabbccddeef00f"},
                          {"Projectname", "Zelvane"},
                          {"Username", "admin"},
                          {"Groupname", "family"},
                          {"Realname", "Anna \xc3\x96lberg"},
                          {"Email", "anna@example.org"}};
        Server.Start();
    }

    // ASSERT_TRUE works here because the helper returns void; when it fails it leaves this helper
    // and not the calling test.
    void Connect(CNetzwerkHandlingSetup& Net) {
        Net.SetSettlePause(0);
        ASSERT_TRUE(Net.Connect(L"127.0.0.1", Server.Port(), nullptr, 2000));
    }

    DevServer Server;
};

TEST_F(SetupDevServerTest, AnswersEveryCommand) {
    CNetzwerkHandlingSetup net;
    Connect(net);
    CString error;
    EXPECT_TRUE(net.CommandPing(&error)) << error.ToUtf8();
    CString key;
    // The key read here is used for the commands below, so the test stops if it cannot be had.
    ASSERT_TRUE(net.GetGlobalKey(key, KeyData));
    EXPECT_EQ(key, GlobalKey);
    CString identifier;
    EXPECT_TRUE(net.CommandGetServerIdentifier(identifier, key));
    EXPECT_EQ(identifier, CString(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
    std::uint8_t version[2] = {};
    EXPECT_TRUE(net.CommandGetServerVersion(version, key));
    EXPECT_EQ(version[0], 7);
    EXPECT_EQ(version[1], 3);
    CString password;
    EXPECT_TRUE(net.CommandGetRemotePassword(password, key));
    EXPECT_EQ(password, CString(L"P\u00e4sswort"));
    CString project, user, group, real, email;
    // Starts as true so that the false expected below must have been written by the call.
    bool done = true;
    EXPECT_TRUE(net.CommandGetFirstProject(project, user, group, real, email, L"", done));
    EXPECT_FALSE(done);
    EXPECT_EQ(project, CString(L"Zelvane"));
    EXPECT_EQ(user, CString(L"admin"));
    EXPECT_EQ(group, CString(L"family"));
    EXPECT_EQ(real, CString(L"Anna \u00d6lberg"));
    EXPECT_EQ(email, CString(L"anna@example.org"));
    EXPECT_TRUE(net.CommandServerUpdate(key));
    // A key the server does not hold is refused, on the same connection that has just accepted the
    // right one.
    EXPECT_FALSE(net.CommandServerUpdate(L"another key"));
    EXPECT_FALSE(net.CommandGetServerIdentifier(identifier, L"another key"));
}

TEST_F(SetupDevServerTest, AcceptsTheConfigurationOnce) {
    CNetzwerkHandlingSetup net;
    Connect(net);
    bool done = true;
    // The refusal for a wrong key leaves done false and does not use up the single acceptance: the
    // next call with the right key still succeeds.
    EXPECT_FALSE(net.CommandSetRaspiConfig(L"wrong key", L"Fotos", L"J\u00f6rg", L"pw", L"j@x.org", done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(net.CommandSetRaspiConfig(GlobalKey, L"Fotos", L"J\u00f6rg", L"pw", L"j@x.org", done));
    EXPECT_FALSE(done);
    // The key is right this time, so done tells the caller why the call failed: true means that
    // the server is already configured.
    EXPECT_FALSE(net.CommandSetRaspiConfig(GlobalKey, L"Other", L"eve", L"pw", L"e@x.org", done));
    EXPECT_TRUE(done);
    net.Disconnect();

    // A new connection sees the configured server.
    CNetzwerkHandlingSetup again;
    // A second object is needed because a CNetzwerkHandlingSetup connects once and refuses Connect
    // after Disconnect.
    Connect(again);
    CString project, user, group, real, email;
    done = false;
    EXPECT_TRUE(again.CommandGetFirstProject(project, user, group, real, email, L"", done));
    EXPECT_TRUE(done);
    // The values are those of the accepted call, not Zelvane from SetUp and not Other from the
    // refused one.
    EXPECT_EQ(project, CString(L"Fotos"));
    EXPECT_EQ(user, CString(L"J\u00f6rg"));
    EXPECT_EQ(email, CString(L"j@x.org"));
    again.Disconnect();

    // ... and serves the configured project and user to the client.
    TempDir dir;
    QueueRecorder queue(dir.Path());
    UseDirectLoopback();
    // This hook is reached through the process-wide environment and not through an object of this
    // test, so it is replaced by one that does nothing and cleared at the end, after the client is
    // gone.
    CClientEnvironment::Process().Timing().SetFailedLoginPause([](int) {});
    bool ready = false;
    auto client = LoopbackNetwork(Server.Port(), GlobalKey, queue.Dialog, ready);
    ASSERT_TRUE(ready);
    CProject project1;
    project1.Projectname = L"Fotos";
    CString hash;
    EXPECT_TRUE(client->Login({L"Fotos", L"Project1", L"J\u00f6rg", L"pw", L"laptop"},
                              CConnectionRole::Project, hash, &project1));
    EXPECT_EQ(hash.GetLength(), 32);
    client->Logout(&project1, CConnectionRole::Project);
    client.reset();
    CClientEnvironment::Process().Timing().SetFailedLoginPause(nullptr);
}

}  // namespace
