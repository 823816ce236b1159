// The owner's path from a new virtual server to a running client, with the
// real programs' code: vusksetup initial_vm against the dev home server
// writes the user configuration, vusksetup client -configure turns it into
// a client configuration under the root prefix, and vuskclient --once with
// that configuration logs in to the project the setup created (both folders
// are empty, so the cycle ends with equal hashes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Common/XML/CXML.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/SetupHarness.h"
#include "support/WebStandIn.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The dev server's default key data "123456789ABCDEFG", encrypted for the
// identifier VM-0815 (see CInitialSetupCommand_test for how it was made).
const std::string PreConfigKey = "153616a6d64fadc2b6b09ab25d3c678e";

TEST(SetupEndToEnd, AVirtualServerSetUpByTheToolServesTheClientItConfigured) {
    DevServer server;
    server.Configure().GlobalKey = "EndToEndGlobalKey";
    server.Start();
    WebStandIn web;
    web.UseForWebFetch();
    SetupHarness setup;
    setup.Folder.WriteFile("vm.xml",
                           "<ZelvaneServer_VM_PreConfig><PreConfig><ServerIP>127.0.0.1</ServerIP>"
                           "<ServerPort>" + std::to_string(server.Port()) +
                           "</ServerPort><WWWPort>8080</WWWPort><Identifier>VM-0815</Identifier>"
                           "<Key>" + PreConfigKey + "</Key></PreConfig></ZelvaneServer_VM_PreConfig>");
    const std::string initial = setup.Run({"initial_vm", "-xml", "vm.xml", "-project", "Family Docs",
                                           "-user", "alice", "-password", "s3cret pw"});
    ASSERT_NE(initial.find("created user config XML: VUSK-Family_Docs_alice.xml\n"), std::string::npos) << initial;
    ASSERT_NE(initial.find("configuration transmitted to RasPi - success :-)\n"), std::string::npos) << initial;

    fs::copy_file(std::string(ZELVANE_SOURCE_DIR) + "/packaging/client/ZelvaneClient_default.xml",
                  setup.Path("ZelvaneClient_default.xml"));
    setup.MakeSystemFolder("/etc");
    fs::create_directories(setup.Path("Docs"));
    const std::string configure =
        setup.Run({"client", "-configure", "-xml", "VUSK-Family_Docs_alice.xml", "-folder",
                   setup.Path("Docs"), "-linuxname", "daemon"});
    ASSERT_NE(configure.find("updated default client config...\n"), std::string::npos) << configure;

    // The delivered default logs warnings and errors only; the test wants
    // to see the login.
    CXML config;
    ASSERT_TRUE(config.LoadFile(CString::FromUtf8(setup.SystemPath("/etc/ZelvaneClient.xml"))));
    ASSERT_TRUE(config.UpdateStringValue(2, L"LogLevel", L"Info", L"ZelvaneClient_Config", L"General"));
    ASSERT_TRUE(config.SaveFile());

    fs::create_directories(setup.Path("state"));
    ChildProcess client(ChildProcess::Built("vuskclient"),
                        {"--once", "--config", setup.SystemPath("/etc/ZelvaneClient.xml"), "--state-dir",
                         setup.Path("state"), "--temp-dir", setup.Path("tmp"), "--log-stderr"},
                        {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"}, setup.Folder.Path());
    ASSERT_TRUE(client.Start());
    EXPECT_EQ(client.Wait(60s), 0) << client.Stderr();
    const std::string log = client.Stderr();
    EXPECT_NE(log.find("logged in on project"), std::string::npos) << log;
    EXPECT_NE(log.find("Scan successful, Project 'Family Docs'"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret pw"), std::string::npos) << "a password reached the log";
}

}  // namespace
