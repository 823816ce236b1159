// vusksetup android, user, updateserver and password: the commands that
// work from the user configuration file or a password. Hashes were computed
// with md5sum; the browser start is recorded, never run.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define QRCODEGEN_COMPAT
#include <qrcodegen/qrcodegen.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Crypto/UserPassword.h"
#include "Linux/Setup/CAndroidCommand.h"
#include "Linux/Setup/CPasswordCommand.h"
#include "Linux/Setup/CUpdateServerCommand.h"
#include "Linux/Setup/CUserCommand.h"
#include "Linux/Setup/CUserConfigFile.h"
#include "support/ChildProcess.h"
#include "support/DevServer.h"
#include "support/LoopbackListener.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace {

using Lines = std::vector<std::string>;

// printf '%s' 'Tl3z3kqGCOgeheim 123AdLmlTIQin' | md5sum
const std::string HashOfGeheim123 = "9f0f371d0e2577999cf756cc9be70fcc";

// A loopback listener whose queue is full: a connection is never accepted.
class BlackHole {
public:
    // Binding with port 0 lets the kernel choose a free port, and getsockname writes that port
    // back into the address. The fillers then connect to this same address, so the order of the
    // calls matters.
    BlackHole() {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(Listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(Listener, 0);
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        // A backlog of 0 leaves room for hardly any waiting connection, and nobody calls accept,
        // so three attempts use it up. They are non-blocking because a blocking connect to the
        // full queue would hold up the constructor itself.
        for (int& fd : Fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
        }
    }
    ~BlackHole() {
        for (int fd : Fillers) ::close(fd);
        ::close(Listener);
    }
    // In host byte order, as the user configuration expects it. The port behaves this way only
    // while the object lives, since the destructor closes the sockets.
    int Port = 0;

private:
    int Listener = -1;
    int Fillers[3] = {};
};

// Holds one complete user configuration in memory. A test changes single fields of User and calls
// Run, which writes the file afresh and hands it to the command, so each test starts from values
// that are known to work.
class UserFileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected outputs are compared as English text, so the language must be set before a
        // command prints.
        Language.Load(Language_EN);
        User.Server = L"192.168.1.20";
        User.ListenPort = 50000;
        User.GlobalKey = L"TheGlobalKey";
        User.PasswordRemote = L"remote";
        User.WWWPort = L"80";
        User.RelayServiceIdentifier = L"ABCDEFABCDEFABCDEFABCDEFABCDEF12";
        User.Projectname = L"My Fotos";
        User.Username = L"anna maria";
        User.Userpassword = L"geheim 123";
    }
    // Writes User to user.xml before every run, so a field changed since the last call takes
    // effect. A test that brings its own user.xml must call Setup.RunCommand directly, or its file
    // would be overwritten here.
    std::string Run(bool (*Command)(CSetupContext&), const char* Word) {
        CUserConfigFile::Write(Setup.Path("user.xml"), User);
        return Setup.RunCommand(Command, {Word, "user.xml"});
    }

    SetupHarness Setup;
    CUserConfiguration User;
};

TEST_F(UserFileCommandsTest, PasswordPrintsItsHashAndEncodedForm) {
    const std::string out = Setup.RunCommand(CPasswordCommand::Run, {"password", "geheim 123"});
    const std::string hashLine = "Hash (for server usage):\t" + HashOfGeheim123 + "\n";
    ASSERT_EQ(out.substr(0, hashLine.size()), hashLine);
    const std::string prefix = "Encrypted (for client usage):\t";
    // The encoded form is cut out by position, 32 characters after the label. The comparison of
    // the whole remainder then proves the length: a longer value or further output would not equal
    // label, 32 characters and newline.
    const std::string encrypted = out.substr(hashLine.size() + prefix.size(), 32);
    EXPECT_EQ(out.substr(hashLine.size()), prefix + encrypted + "\n");
    // The encoded form is checked by decoding it, so the test holds no fixed value for it, unlike
    // the hash.
    EXPECT_EQ(DecryptUserpassword(CString::FromUtf8(encrypted)), CString(L"geheim 123"));

    // Both sides of the limit: 30 characters are still encoded, 31 give only the message.
    const std::string p30(30, 'x');
    EXPECT_NE(Setup.RunCommand(CPasswordCommand::Run, {"password", p30}).find("Encrypted"), std::string::npos);
    EXPECT_EQ(Setup.RunCommand(CPasswordCommand::Run, {"password", p30 + "x"}),
              "max. password length is 30 characters!\n");
    EXPECT_EQ(Setup.RunCommand(CPasswordCommand::Run, {"password", "--help"}),
              "Usage: ./vusksetup password '<plain password>'\nUse single quotation marks for the password!\n");
    // A "%s" in the password is inserted once, as text.
    EXPECT_EQ(CPasswordCommand::Hash(L"%s").GetLength(), 32);
}

TEST_F(UserFileCommandsTest, AndroidWritesTheQrCodeForItsOwnerAndShowsIt) {
    // An older, read-only picture is already there. The command must replace its content and also
    // end with mode 0600, not keep 0444, because the code carries the key and the password.
    Setup.Folder.WriteFile("AndroidClient.svg", "an earlier picture");
    ::chmod(Setup.Path("AndroidClient.svg").c_str(), 0444);
    EXPECT_EQ(Run(CAndroidCommand::Run, "android"), "");
    // The text is the global key, relay identifier, project, user and password, each closed by a
    // semicolon, the last one too. The error correction level and the border of 4 must match the
    // command's, as the SVG is compared as a whole.
    const std::string expected =
        qrcodegen::QrCode::encodeText("TheGlobalKey;ABCDEFABCDEFABCDEFABCDEFABCDEF12;My Fotos;anna maria;geheim 123;",
                                      qrcodegen::QrCode::Ecc::MEDIUM)
            .toSvgString(4);
    EXPECT_EQ(Setup.Folder.ReadFile("AndroidClient.svg"), expected);
    struct stat st {};
    ASSERT_EQ(::stat(Setup.Path("AndroidClient.svg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Setup.Runner.Commands, Lines{"xdg-open AndroidClient.svg"});

    // Emptied here so that the check at the end covers every failing call below: none of them may
    // start the viewer.
    Setup.Runner.Commands.clear();
    User.Userpassword = L"";  // the element is there, but empty
    EXPECT_EQ(Run(CAndroidCommand::Run, "android"), "XML configuration inclomplete\n");
    // Here the other elements are absent instead of empty, and the answer is the same. RunCommand
    // is used directly because Run would replace this file with a complete one.
    Setup.Folder.WriteFile("user.xml",
                           "<Client_PreConfiguration><GlobalKey>00</GlobalKey></Client_PreConfiguration>");
    ::unlink(Setup.Path("AndroidClient.svg").c_str());
    EXPECT_EQ(Setup.RunCommand(CAndroidCommand::Run, {"android", "user.xml"}), "XML configuration inclomplete\n");
    EXPECT_EQ(Setup.RunCommand(CAndroidCommand::Run, {"android", "missing.xml"}),
              "Unable to load XML configuration\n" + Setup.Path("missing.xml") + ": No such file or directory\n");
    Setup.Folder.WriteFile("broken.xml", "<Client_PreConfiguration><GlobalKey>");
    // Calling rfind with position 0 tests for a prefix: the result is 0 only if the output begins
    // with this text. The rest of the parser's error name is left open.
    EXPECT_EQ(Setup.RunCommand(CAndroidCommand::Run, {"android", "broken.xml"}).rfind(
                  "Unable to load XML configuration\n" + Setup.Path("broken.xml") + ": not well-formed XML (XML_", 0),
              0u);
    EXPECT_EQ(Setup.RunCommand(CAndroidCommand::Run, {"android", "-help"}),
              "Usage: ./vusksetup android <personal XML config file>\n");
    // The picture was unlinked above, so content here could only come from one of the failed runs.
    EXPECT_TRUE(Setup.Folder.ReadFile("AndroidClient.svg").empty());
    EXPECT_TRUE(Setup.Runner.Commands.empty());
}

TEST_F(UserFileCommandsTest, UserOpensThePageWithoutAShell) {
    struct Case {
        const char* Name;
        bool IsVM;
        const wchar_t* WWWPort;
        const wchar_t* Project;
        std::string Address;
    };
    // The same for all rows, since none changes the user or the password. The address carries the
    // password's hash, not its plain text, and the space in the user name becomes %20.
    const std::string query = "&user=anna%20maria&pw=" + HashOfGeheim123;
    const Case cases[] = {
        {"real", false, L"80", L"My Fotos",
         "http://192.168.1.20:80/vusk/user/index.php?id=ABCDEFABCDEFABCDEFABCDEFABCDEF12&project=My%20Fotos" +
             query + "&vm=false&webport=80&server=192.168.1.20&port=50000"},
        {"virtual, empty web port", true, L"", L"Fotos",
         "http://192.168.1.20:/vusk/user/index.php?id=ABCDEFABCDEFABCDEFABCDEFABCDEF12&project=Fotos" + query +
             "&vm=true&webport=&server=192.168.1.20&port=50000"},
        {"shell characters are encoded too", false, L"80", L"a;$(reboot)",
         "http://192.168.1.20:80/vusk/user/index.php?id=ABCDEFABCDEFABCDEFABCDEFABCDEF12&project=a%3B%24%28reboot%29" +
             query + "&vm=false&webport=80&server=192.168.1.20&port=50000"},
        {"a value cannot end its field", false, L"80", L"A&B #1",
         "http://192.168.1.20:80/vusk/user/index.php?id=ABCDEFABCDEFABCDEFABCDEFABCDEF12&project=A%26B%20%231" +
             query + "&vm=false&webport=80&server=192.168.1.20&port=50000"},
        {"UTF-8 bytes", false, L"80", L"K\u00e4the",
         "http://192.168.1.20:80/vusk/user/index.php?id=ABCDEFABCDEFABCDEFABCDEFABCDEF12&project=K%C3%A4the" +
             query + "&vm=false&webport=80&server=192.168.1.20&port=50000"},
    };
    // Each row sets only these three fields, and the rest stays as SetUp left it. Started is
    // cleared first so that the comparison sees the one start of this row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Setup.Runner.Started.clear();
        User.IsVM = c.IsVM;
        User.WWWPort = c.WWWPort;
        User.Projectname = c.Project;
        EXPECT_EQ(Run(CUserCommand::Run, "user"), "");
        // Exactly one start with two words, so the whole address is a single argument. The empty
        // Commands list shows that no command line was run beside it.
        EXPECT_EQ(Setup.Runner.Started, (std::vector<Lines>{{"xdg-open", c.Address}}));
        EXPECT_TRUE(Setup.Runner.Commands.empty());
    }
    User.RelayServiceIdentifier = L"";
    EXPECT_EQ(Run(CUserCommand::Run, "user"), "XML configuration inclomplete\n");
}

// The real runner: the argument reaches the program as it is, with no shell
// to read its quotes, semicolons or substitutions.
TEST(CCommandRunner, StartPassesOneArgumentWithoutAShell) {
    // The name holds a space, a semicolon, a substitution and quotes. A shell would split or
    // expand it, and the folder would then not hold exactly this one entry. It is read right after
    // Start, so Start must not return before touch has finished.
    TempDir folder;
    const std::string name = folder.Path() + "/a b;echo x $(id) 'q'";
    CCommandRunner().Start("touch", name);
    EXPECT_EQ(folder.Entries(), (Lines{"a b;echo x $(id) 'q'"}));
    CCommandRunner().Start("no-such-program-h5", "x");  // not found: nothing happens
}

// The real program, its release confirmed by the web stand-in.
TEST(vusksetupProgram, PasswordThroughTheWholeProgram) {
    WebStandIn web;
    TempDir folder;
    ChildProcess program(ChildProcess::Built("vusksetup"), {"password", "geheim 123"},
                         {"ZELVANE_SERVICE_BASE=" + web.BaseUrl(), "ZELVANE_CA_FILE=" + WebStandIn::CaFile()},
                         folder.Path());
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0);
    // The lengths are those of the three pieces: 16 for the title line, 25 for the label with its
    // tab, 33 for the hash of 32 characters and its newline. The encoded password that follows is
    // not compared here.
    EXPECT_EQ(program.Stdout().substr(0, 16 + 25 + 33), "Zelvane - Setup\nHash (for server usage):\t" + HashOfGeheim123 + "\n");
    EXPECT_NE(program.Stdout().find("Encrypted (for client usage):\t"), std::string::npos);
    EXPECT_EQ(program.Stderr(), "");
    EXPECT_TRUE(folder.Entries().empty());
}

TEST_F(UserFileCommandsTest, UpdateServerAsksTheServerNamedInTheFile) {
    DevServer server;
    server.Configure().GlobalKey = "TheGlobalKey";
    server.Start();
    User.Server = L"127.0.0.1";
    User.ListenPort = server.Port();
    EXPECT_EQ(Run(CUpdateServerCommand::Run, "updateserver"), "update running...\n");
    // A wrong key and an empty one fail differently: the wrong key is tried on the server and
    // refused, the empty one is reported as an incomplete file.
    User.GlobalKey = L"AnotherKey";
    EXPECT_EQ(Run(CUpdateServerCommand::Run, "updateserver"), "failed to update to RasPi\n");
    User.GlobalKey = L"";
    EXPECT_EQ(Run(CUpdateServerCommand::Run, "updateserver"), "XML configuration inclomplete\n");

    // The key is put back first, otherwise the run would stop at the incomplete configuration and
    // never try to connect.
    User.GlobalKey = L"TheGlobalKey";
    BlackHole hole;
    User.ListenPort = hole.Port;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(CUpdateServerCommand::Run, "updateserver"), "failed to connect to RasPi\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the command really waited for the connection, as a refused one
    // would fail at once. The upper bound shows that it gives up by itself, well before the
    // system's own connect timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

}  // namespace
