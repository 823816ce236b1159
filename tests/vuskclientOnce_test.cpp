// vuskclient --once for scripts and people, over the real program against
// the loopback home server: the exit statuses, the dry run (its lines, what
// it asks the server, and the cycle after it doing exactly that), and the
// progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ClientConfigFile.h"
#include "support/DevServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Modification times (Unix seconds) of the files the tests write.
constexpr std::int64_t Synced = 1700000000;      // both sides, before the first cycle
constexpr std::int64_t ServerEdit = 1750000000;  // 2025-06-15 15:06:40 UTC
constexpr std::int64_t ClientEdit = 1760000000;

struct Entry {
    std::string Content;
    std::int64_t Time = 0;
    bool operator==(const Entry& o) const { return Content == o.Content && Time == o.Time; }
};
using Tree = std::map<std::string, Entry>;

void PrintTo(const Entry& e, std::ostream* out) { *out << "'" << e.Content << "' @" << e.Time; }

// Every regular file below Root: relative path -> content and time.
Tree ReadTree(const std::string& Root) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(Root)) {
        if (!item.is_regular_file()) continue;
        struct stat st {};
        ::stat(item.path().c_str(), &st);
        std::ifstream in(item.path(), std::ios::binary);
        tree[fs::relative(item.path(), Root).string()] = {
            std::string(std::istreambuf_iterator<char>(in), {}), st.st_mtime};
    }
    return tree;
}

struct Result {
    int Status = -1;
    std::string Out;  // standard output
    std::string Log;  // standard error (or what the terminal received)
};

class OnceClient : public ::testing::Test {
protected:
    void SetUp() override {
        Server.AddProject("Docs");
        Server.AddProject("Other");
        Server.AddUser("alice", "s3cret", {"Docs", "Other"}, {"Locked"});
        Server.Configure().RequestLog = Client.Path() + "/requests.log";
        fs::create_directories(Client.Path() + "/state");
        fs::create_directories(Client.Path() + "/Docs");
    }

    std::string ServerFolder() const { return Server.ProjectFolder("Docs"); }
    std::string ClientFolder() const { return Client.Path() + "/Docs"; }

    void PutServer(const std::string& Path, const std::string& Content, std::int64_t Time) {
        Server.WriteProjectFile("Docs", Path, Content);
        Client.SetTime(ServerFolder() + "/" + Path, Time);
    }
    void PutClient(const std::string& Path, const std::string& Content, std::int64_t Time) {
        Client.WriteFile("Docs/" + Path, Content);
        Client.SetTime("Docs/" + Path, Time);
    }
    void PutBoth(const std::string& Path, const std::string& Content) {
        PutServer(Path, Content, Synced);
        PutClient(Path, Content, Synced);
    }

    // One vuskclient --once (with Extra options); with Columns, standard
    // error is a terminal that wide.
    Result Once(const std::vector<std::string>& Extra = {}, unsigned short Columns = 0) {
        if (!Server.Running()) Server.Start();
        const std::string config = WriteClientConfig(
            Client,
            {{"ServerAddress", Server.Address()},
             {"ServerListenPort", std::to_string(Server.Port())},
             {"GlobalKey", EncryptedSecret(Server.Configure().GlobalKey)},
             {"LogLevel", "Info"}},
            Projects);
        std::vector<std::string> args = {"--once", "--config", config, "--state-dir",
                                         Client.Path() + "/state", "--temp-dir",
                                         Client.Path() + "/tmp"};
        if (Columns == 0) args.push_back("--log-stderr");
        args.insert(args.end(), Extra.begin(), Extra.end());
        ChildProcess client(ChildProcess::Built("vuskclient"), args,
                            {"ZELVANE_SERVICE_BASE=https://127.0.0.1:1"}, Client.Path());
        if (Columns > 0) client.StderrOnTerminal(Columns);
        EXPECT_TRUE(client.Start());
        Result run;
        run.Status = client.Wait(120s);
        run.Out = client.Stdout();
        run.Log = Columns > 0 ? client.Terminal() : client.Stderr();
        return run;
    }

    // The commands the server was asked since the last call.
    std::set<int> Requests() {
        std::set<int> commands;
        std::ifstream log(Client.Path() + "/requests.log");
        std::string line;
        for (int n = 0; std::getline(log, line); ++n) {
            unsigned command = 0;
            if (n >= RequestsSeen && std::sscanf(line.c_str(), "devserver: request 0x%X", &command) == 1)
                commands.insert(static_cast<int>(command));
            if (n >= RequestsSeen) ++RequestsSeen;
        }
        return commands;
    }

    DevServer Server;
    TempDir Client;
    std::vector<ClientProjectEntry> Projects = {{"Docs", "alice", "s3cret"}};
    int RequestsSeen = 0;
};

// 0: every decision ran and nothing was held back; files the client's
// filters leave out never count, although they keep the totals apart.
TEST_F(OnceClient, FilteredFilesOnTheServerEndWithSuccess) {
    Projects[0].FileFilters = {".tmp"};
    PutBoth("report.txt", "figures\n");
    PutServer("cache.tmp", "the client filters this out\n", Synced);
    PutServer("fresh.txt", "new on the server\n", Synced);
    Result run = Once();
    EXPECT_EQ(run.Status, 0) << run.Log;
    EXPECT_EQ(Client.ReadFile("Docs/fresh.txt"), "new on the server\n");
    EXPECT_FALSE(fs::exists(ClientFolder() + "/cache.tmp"));
    run = Once();  // the totals still differ: a cycle with nothing to do
    EXPECT_EQ(run.Status, 0) << run.Log;
}

// 3: the cycles ran, but a file was held back; the log names it. A
// read-only server folder, and an upload the server refuses for lack of
// disc space, count alike.
TEST_F(OnceClient, FileHeldBackEndsWithThree) {
    PutClient("Locked/kept.txt", "stays here\n", ClientEdit);
    Result run = Once();
    EXPECT_EQ(run.Status, 3) << run.Log;
    EXPECT_NE(run.Log.find("Warning: 'Locked/kept.txt' - No write access"), std::string::npos)
        << run.Log;
    EXPECT_NE(run.Log.find("Scan successful, Project 'Docs'"), std::string::npos) << run.Log;

    fs::remove(ClientFolder() + "/Locked/kept.txt");
    Server.AddFault(DevServer::Fault::NoDiscSpace, 0x32);
    Server.Stop();
    PutClient("big-plans.txt", "no room for this\n", ClientEdit);
    run = Once();
    EXPECT_EQ(run.Status, 3) << run.Log;
}

// 1: a cycle failed.
TEST_F(OnceClient, FailedCycleEndsWithOne) {
    Server.AddFault(DevServer::Fault::ScanNotXML, 0x20);
    PutServer("fresh.txt", "new on the server\n", Synced);
    const Result run = Once();
    EXPECT_EQ(run.Status, 1) << run.Log;
}

// With several projects a failure wins over a file held back, and a file
// held back over success.
TEST_F(OnceClient, SeveralProjectsEndWithTheWorstOutcome) {
    PutClient("Locked/kept.txt", "stays here\n", ClientEdit);
    fs::create_directories(Client.Path() + "/Other");
    Projects.push_back({"Other", "alice", "s3cret"});
    Result run = Once();
    EXPECT_EQ(run.Status, 3) << run.Log;  // Other: 0, Docs: 3

    fs::remove_all(Client.Path() + "/Other");  // its scan fails
    run = Once();
    EXPECT_EQ(run.Status, 1) << run.Log;
    EXPECT_NE(run.Log.find("Warning: 'Locked/kept.txt' - No write access"), std::string::npos)
        << run.Log;
}

// The plan a cycle applies to both trees, line by line.
void Apply(const std::string& Plan, Tree& Client, Tree& Server) {
    std::istringstream lines(Plan);
    std::string line;
    std::string copy;  // the conflict copy of the next line's file
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        const std::string action = line.substr(0, first);
        const std::string path = line.substr(second + 1);
        if (action == "conflict-copy") {
            copy = path;
            continue;
        }
        if (action == "download") {
            if (!copy.empty()) Client[copy] = Client[path];  // the client's own, renamed
            Client[path] = Server[path];
        } else if (action == "upload") {
            if (!copy.empty()) Client[copy] = Server[path];  // the server's, downloaded
            Server[path] = Client[path];
        } else if (action == "delete-local") {
            Client.erase(path);
        } else if (action == "delete-server") {
            Server.erase(path);
        }
        copy.clear();
    }
}

// The dry run prints the whole plan and nothing else, moves nothing, asks
// the server only what a plan needs, and the real cycle that follows does
// exactly what it printed.
TEST_F(OnceClient, DryRunPrintsThePlanTheCycleThenCarriesOut) {
    for (const char* path : {"report.txt", "plan.txt", "Locked/old.txt", "Notes/a.txt", "Notes/b.txt",
                             "Notes/gone-client.txt", "Notes/gone-server.txt"})
        PutBoth(path, std::string("first version of ") + path + "\n");
    ASSERT_EQ(Once().Status, 0);  // equal: the baseline

    PutServer("Notes/new-server.txt", "new on the server\n", ServerEdit);
    PutClient("Neu/mine.txt", "new on the client\n", ClientEdit);
    PutServer("Notes/a.txt", "edited on the server\n", ServerEdit);
    PutClient("Notes/b.txt", "edited on the client\n", ClientEdit);
    fs::remove(ClientFolder() + "/Notes/gone-client.txt");
    fs::remove(ServerFolder() + "/Notes/gone-server.txt");
    PutServer("plan.txt", "the server's edit\n", ServerEdit);
    PutClient("plan.txt", "the client's later edit\n", ClientEdit);
    PutClient("Locked/draft.txt", "new in the read-only folder\n", ClientEdit);
    const Tree client = ReadTree(ClientFolder());
    const Tree server = ReadTree(ServerFolder());
    const std::string baseline = Client.ReadFile("state/VUSK_Scanresult_1_Docs.xml.old");
    Requests();

    const Result dry = Once({"--dry-run"});
    EXPECT_EQ(dry.Status, 0) << dry.Log;
    // Pass 1 over the server's folders, then pass 2 over the client's, each
    // in the scans' order (the MD5 digests of the names).
    EXPECT_EQ(dry.Out,
              "conflict-copy Docs plan (conflict 2025-06-15 150640).txt\n"
              "upload Docs plan.txt\n"
              "download Docs Notes/a.txt\n"
              "delete-server Docs Notes/gone-client.txt\n"
              "upload Docs Notes/b.txt\n"
              "download Docs Notes/new-server.txt\n"
              "held-back Docs Locked/draft.txt\n"
              "upload Docs Neu/mine.txt\n"
              "delete-local Docs Notes/gone-server.txt\n")
        << dry.Log;
    EXPECT_EQ(ReadTree(ClientFolder()), client);
    EXPECT_EQ(ReadTree(ServerFolder()), server);
    EXPECT_EQ(Client.ReadFile("state/VUSK_Scanresult_1_Docs.xml.old"), baseline);
    // Key exchange, login (with the external address), keep-alive, disc
    // space, temperature, rescan and its poll, preparation and download of
    // the scan result, logout.
    const std::set<int> allowed = {0x10, 0x11, 0x64, 0x04, 0x05, 0x17, 0x15,
                                   0x16, 0x20, 0x30, 0x31, 0x12};
    const std::set<int> asked = Requests();
    for (const int command : asked) EXPECT_TRUE(allowed.count(command)) << "asked 0x" << std::hex << command;
    EXPECT_TRUE(asked.count(0x20) && asked.count(0x31)) << "the server's scan was not fetched";

    Tree wantClient = client;
    Tree wantServer = server;
    Apply(dry.Out, wantClient, wantServer);
    const Result real = Once();
    EXPECT_EQ(real.Status, 3) << real.Log;  // the draft is held back
    EXPECT_EQ(ReadTree(ClientFolder()), wantClient);
    EXPECT_EQ(ReadTree(ServerFolder()), wantServer);
}

TEST_F(OnceClient, DryRunThatCannotMakeItsPlanEndsWithOne) {
    Server.AddFault(DevServer::Fault::ScanNotXML, 0x20);
    PutServer("fresh.txt", "new on the server\n", Synced);
    const Result dry = Once({"--dry-run"});
    EXPECT_EQ(dry.Status, 1) << dry.Log;
    EXPECT_EQ(dry.Out, "");
}

// The status line of every drawing ("\r<text>\x1b[K"; an empty text erases
// it) and the log lines around them.
struct Screen {
    std::vector<std::string> Statuses;
    std::vector<std::string> Lines;
};

Screen Split(const std::string& Terminal) {
    static const std::regex status("\r([^\r\n\x1b]*)\x1b\\[K");
    Screen screen;
    for (std::sregex_iterator m(Terminal.begin(), Terminal.end(), status), end; m != end; ++m)
        screen.Statuses.push_back((*m)[1]);
    std::istringstream rest(std::regex_replace(Terminal, status, ""));
    std::string line;
    while (std::getline(rest, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's line end
        screen.Lines.push_back(line);
    }
    return screen;
}

// A first synchronisation watched on a terminal: one status line kept up to
// date below the log lines, cut to the terminal's width, cleared at the end;
// through a pipe there is none.
TEST_F(OnceClient, ProgressLineOnlyOnATerminal) {
    for (int i = 0; i < 30; ++i)
        PutServer("Fotos/f" + std::to_string(i) + ".txt", std::string(4096, 'a' + i % 26), Synced);
    const Result watched = Once({}, 60);
    EXPECT_EQ(watched.Status, 0) << watched.Log;
    const Screen screen = Split(watched.Log);
    ASSERT_GE(screen.Statuses.size(), 2u) << watched.Log;
    EXPECT_EQ(screen.Statuses.back(), "") << "not cleared at the end";
    bool complete = false;
    for (const std::string& text : screen.Statuses) {
        if (text.empty()) continue;
        EXPECT_EQ(text.rfind("Docs: ", 0), 0u) << text;
        EXPECT_LT(text.size(), 60u) << text;
        complete = complete || text.rfind("Docs: 30 of 30 files, 120.0 KiB, ", 0) == 0;
    }
    EXPECT_TRUE(complete) << watched.Log;
    bool started = false;
    for (const std::string& line : screen.Lines) {
        EXPECT_EQ(line.find(" files, "), std::string::npos) << "status inside a log line: " << line;
        started = started || line.find("Client application starting") != std::string::npos;
    }
    EXPECT_TRUE(started) << watched.Log;

    for (int i = 0; i < 5; ++i) PutServer("More/g" + std::to_string(i) + ".txt", "more\n", Synced);
    const Result piped = Once();
    EXPECT_EQ(piped.Status, 0) << piped.Log;
    EXPECT_EQ(piped.Log.find(" files, "), std::string::npos) << piped.Log;
    EXPECT_EQ(piped.Log.find("\x1b"), std::string::npos) << piped.Log;
    EXPECT_EQ(piped.Out, "");
}

}  // namespace
