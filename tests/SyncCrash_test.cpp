// Crash safety of the synchronisation: a client killed with SIGKILL at a
// random moment of a cycle that moves files both ways (downloads, uploads,
// deletions on either side) never leaves a partial file in either folder
// and never deletes a file the decisions did not mean to delete; a final
// undisturbed cycle leaves both folders equal. ZELVANE_SYNC_CRASH_RUNS
// sets the number of runs (50 by default).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "support/SyncStand.h"

namespace {

using Side = SyncStand::Side;
using Files = SyncStand::Files;
constexpr std::int64_t T = 1600000000;

std::string RandomBytes(std::mt19937& Random, std::size_t Size) {
    std::string bytes(Size, '\0');
    for (char& c : bytes) c = static_cast<char>(Random());
    return bytes;
}

struct Scenario {
    Files Client, Server;
    std::vector<std::string> Baseline;  // both sides' baselines
    // Files the decisions delete: gone.* on the client, lost.* on the server.
    std::set<std::string> DeletedOnClient, DeletedOnServer;
};

Scenario Make(std::mt19937& Random) {
    Scenario s;
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        s.Server["Down\\new" + n + ".bin"] = {RandomBytes(Random, 150000), T + i};
        s.Client["Up\\new" + n + ".bin"] = {RandomBytes(Random, 150000), T + i};
        // Newer on one side: the other side's copy is replaced.
        s.Client["both" + n + ".bin"] = {RandomBytes(Random, 100000), T + (i % 2 ? 50 : 0)};
        s.Server["both" + n + ".bin"] = {RandomBytes(Random, 100000), T + (i % 2 ? 0 : 50)};
        s.Baseline.push_back("both" + n + ".bin");
    }
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        s.Client["Keep\\gone" + n + ".txt"] = {"deleted on the server", T};
        s.DeletedOnClient.insert("Keep\\gone" + n + ".txt");
        s.Server["Keep\\lost" + n + ".txt"] = {"deleted on the client", T};
        s.DeletedOnServer.insert("Keep\\lost" + n + ".txt");
        s.Baseline.push_back("Keep\\gone" + n + ".txt");
        s.Baseline.push_back("Keep\\lost" + n + ".txt");
        s.Client["Keep\\stay" + n + ".txt"] = {"stays", T};
        s.Server["Keep\\stay" + n + ".txt"] = {"stays", T};
        s.Baseline.push_back("Keep\\stay" + n + ".txt");
    }
    return s;
}

// Every file is one of the versions that side or the other had; every file
// the decisions keep on a side is still there.
void CheckAfterKill(const Scenario& s, const Files& Now, const Files& Own,
                    const std::set<std::string>& Deleted, const char* SideName) {
    for (const auto& [path, entry] : Now) {
        const auto own = s.Client.find(path);
        const auto other = s.Server.find(path);
        const bool known = (own != s.Client.end() && own->second.Content == entry.Content) ||
                           (other != s.Server.end() && other->second.Content == entry.Content);
        EXPECT_TRUE(known) << SideName << ": " << path << " is a partial or unknown file ("
                           << entry.Content.size() << " bytes)";
    }
    for (const auto& [path, entry] : Own) {
        if (!Deleted.count(path)) {
            EXPECT_TRUE(Now.count(path)) << SideName << ": " << path << " was deleted";
        }
    }
}

TEST(SyncCrash, KilledCyclesLoseNothingAndTheNextOneFinishes) {
    const char* runsText = std::getenv("ZELVANE_SYNC_CRASH_RUNS");
    const int runs = runsText != nullptr ? std::atoi(runsText) : 50;
    SyncStand stand;
    std::mt19937 random(2026);
    int killedInTheMiddle = 0;
    // Kills land at a random moment within the time the last undisturbed
    // cycle took.
    long cycleMs = 150;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Scenario s = Make(random);
        stand.Clear();
        for (const auto& [path, e] : s.Client) stand.Put(Side::Client, path, e.Content, e.Time);
        for (const auto& [path, e] : s.Server) stand.Put(Side::Server, path, e.Content, e.Time);
        stand.Baseline(Side::Client, s.Baseline);
        stand.Baseline(Side::Server, s.Baseline);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            stand.SeparateQueue();
            stand.Cycle();
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (cycleMs + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        stand.RemoveSeparateQueue(child);
        if (WIFSIGNALED(status)) ++killedInTheMiddle;

        Files client = stand.Tree(Side::Client);
        Files server = stand.Tree(Side::Server);
        CheckAfterKill(s, client, s.Client, s.DeletedOnClient, "client");
        CheckAfterKill(s, server, s.Server, s.DeletedOnServer, "server");

        stand.Restart();
        bool done = false;
        // The server notices the killed connection on its own time; until
        // then it refuses the login as a parallel one.
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            const auto started = std::chrono::steady_clock::now();
            done = stand.Cycle();
            cycleMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(done);
        EXPECT_TRUE(stand.FoldersEqual());
        client = stand.Tree(Side::Client);
        server = stand.Tree(Side::Server);
        EXPECT_EQ(client, server);
        for (const std::string& path : s.DeletedOnClient) EXPECT_FALSE(client.count(path)) << path;
        for (const std::string& path : s.DeletedOnServer) EXPECT_FALSE(server.count(path)) << path;
        EXPECT_EQ(client.size(), 4u * 3 + 3);
    }
    // Most kills must land inside a cycle, or the test shows nothing.
    EXPECT_GE(killedInTheMiddle, runs / 3);
    std::printf("%d of %d kills landed inside a cycle\n", killedInTheMiddle, runs);
}

}  // namespace
