// Model-based test of the synchronisation: random client, server and
// baseline states, one cycle against the loopback home server, and the
// outcome compared with a model of the two decision tables written here
// from their description alone:
// - a file the server lists: if the client lists it too, the later time
//   wins (the server's copy comes down, or the client's goes up where the
//   server's folder is writable), equal times change nothing; if the client
//   lacks it, it was deleted locally when the client's baseline knows it
//   (then it is deleted on the server, writable folders only), else it is
//   new and comes down;
// - a file only the client lists: deleted on the server when the server's
//   baseline knows it (then it is deleted locally), else new and goes up
//   (writable folders only);
// - filtered folders and files are left alone on both sides.
// ZELVANE_SYNC_MODEL_CASES sets the number of cases (the soak command runs
// thousands); ZELVANE_SYNC_MODEL_SEED the first seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/SyncStand.h"

namespace {

using Side = SyncStand::Side;
using Files = SyncStand::Files;

constexpr std::int64_t T0 = 1600000000;

const char* const FolderPool[] = {"", "A\\", "A\\B\\", "C\\", "RO\\", "cache\\", "cache\\sub\\"};
const char* const NamePool[] = {"f1.txt", "f2.txt", "g.tmp", "h.dat"};

bool Filtered(const std::string& Path) {
    return Path.rfind("cache\\", 0) == 0 || Path.find(".tmp") != std::string::npos;
}

bool Writable(const std::string& Path) { return Path.rfind("RO\\", 0) != 0; }

struct State {
    Files Client, Server;
    std::set<std::string> ClientBaseline, ServerBaseline;
    bool ClientBaselineLoaded = true, ServerBaselineLoaded = true;
};

// Contents on both sides of the largest file the project's own connection
// carries (32767 bytes): the larger ones travel on the transfer slots.
std::string Content(const std::string& Tag, int Size) {
    static const std::size_t sizes[] = {0, 0, 0, 0, 0, 0, 32767, 32768};
    std::string text = Tag;
    if (sizes[Size] > text.size()) text.resize(sizes[Size], '.');
    return text;
}

State RandomState(std::mt19937& Random) {
    State s;
    auto pick = [&](int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); };
    const int count = 2 + pick(8);
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(FolderPool[pick(7)]) + NamePool[pick(4)];
        if (pick(3) > 0)
            s.Server[path] = {Content("server " + std::to_string(Random()), pick(8)), T0 + 10 * pick(3)};
        if (pick(3) > 0)
            s.Client[path] = {Content("client " + std::to_string(Random()), pick(8)), T0 + 10 * pick(3)};
        if (pick(2) == 0) s.ClientBaseline.insert(path);
        if (pick(2) == 0) s.ServerBaseline.insert(path);
    }
    s.ClientBaselineLoaded = pick(8) > 0;
    s.ServerBaselineLoaded = pick(8) > 0;
    return s;
}

// What both folders hold after one cycle, by the rules above.
void Model(const State& s, Files& Client, Files& Server) {
    Client = s.Client;
    Server = s.Server;
    for (const auto& [path, server] : s.Server) {  // pass 1
        if (Filtered(path)) continue;
        const auto own = s.Client.find(path);
        if (own != s.Client.end()) {
            if (server.Time > own->second.Time) Client[path] = server;
            if (server.Time < own->second.Time && Writable(path)) Server[path] = own->second;
        } else if (s.ClientBaselineLoaded && s.ClientBaseline.count(path)) {
            if (Writable(path)) Server.erase(path);
        } else {
            Client[path] = server;
        }
    }
    for (const auto& [path, client] : s.Client) {  // pass 2, against the server as it was
        if (Filtered(path) || s.Server.count(path)) continue;
        if (s.ServerBaselineLoaded && s.ServerBaseline.count(path))
            Client.erase(path);
        else if (Writable(path))
            Server[path] = client;
    }
}

std::string Describe(const State& s) {
    std::ostringstream out;
    std::set<std::string> paths;
    for (const auto& f : s.Client) paths.insert(f.first);
    for (const auto& f : s.Server) paths.insert(f.first);
    for (const auto& p : s.ClientBaseline) paths.insert(p);
    for (const auto& p : s.ServerBaseline) paths.insert(p);
    out << "baselines loaded: client " << s.ClientBaselineLoaded << ", server "
        << s.ServerBaselineLoaded << "\n";
    for (const auto& p : paths) {
        out << "  " << p << ": client ";
        if (s.Client.count(p)) out << s.Client.at(p).Time - T0; else out << "-";
        out << " server ";
        if (s.Server.count(p)) out << s.Server.at(p).Time - T0; else out << "-";
        out << " baselines " << s.ClientBaseline.count(p) << s.ServerBaseline.count(p) << "\n";
    }
    return out.str();
}

std::string Show(const Files& f) {
    std::string out;
    for (const auto& [path, e] : f) out += "  " + path + " @" + std::to_string(e.Time - T0) + " " + e.Content + "\n";
    return out;
}

int EnvNumber(const char* Name, int Default) {
    const char* text = std::getenv(Name);
    return text != nullptr ? std::atoi(text) : Default;
}

TEST(SyncModel, OneCycleDoesWhatTheDecisionTablesSay) {
    SyncStand stand;
    stand.AddFolderFilter("cache");
    stand.AddFileFilter(".tmp");
    const int cases = EnvNumber("ZELVANE_SYNC_MODEL_CASES", 300);
    const unsigned seed = static_cast<unsigned>(EnvNumber("ZELVANE_SYNC_MODEL_SEED", 1));
    for (int c = 0; c < cases; ++c) {
        std::mt19937 random(seed + static_cast<unsigned>(c));
        const State s = RandomState(random);
        stand.Clear();
        for (const auto& [path, e] : s.Client) stand.Put(Side::Client, path, e.Content, e.Time);
        for (const auto& [path, e] : s.Server) stand.Put(Side::Server, path, e.Content, e.Time);
        if (s.ClientBaselineLoaded)
            stand.Baseline(Side::Client, {s.ClientBaseline.begin(), s.ClientBaseline.end()});
        if (s.ServerBaselineLoaded)
            stand.Baseline(Side::Server, {s.ServerBaseline.begin(), s.ServerBaseline.end()});
        Files client;
        Files server;
        Model(s, client, server);

        ASSERT_TRUE(stand.Cycle()) << "seed " << seed + c << "\n" << Describe(s);
        EXPECT_EQ(stand.Tree(Side::Client), client)
            << "seed " << seed + c << "\n" << Describe(s) << "client is:\n"
            << Show(stand.Tree(Side::Client)) << "model:\n" << Show(client);
        EXPECT_EQ(stand.Tree(Side::Server), server)
            << "seed " << seed + c << "\n" << Describe(s) << "server is:\n"
            << Show(stand.Tree(Side::Server)) << "model:\n" << Show(server);
        if (HasFailure()) break;
    }
}

}  // namespace
