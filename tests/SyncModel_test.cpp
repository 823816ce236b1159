// Model-based test of the synchronisation: random client, server and
// baseline states (each side's baseline entry absent, with the side's
// current time, or with another one; baselines that cannot be loaded; a
// side emptied under a baseline that lists files), three cycles against
// the loopback home server with nothing changed in between, and after each
// the trees, the result and the hold-backs compared with the independent
// model of the decision rules (support/SyncRulesModel.h). The model itself
// is held to what the rules promise: after two cycles both sides are equal
// but for read-only hold-backs, filtered files and a stopped cycle, and the
// third changes nothing.
// ZELVANE_SYNC_MODEL_CASES sets the number of cases (the soak command runs
// thousands); ZELVANE_SYNC_MODEL_SEED the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Client/CConfig.h"
#include "support/SyncRulesModel.h"
#include "support/SyncStand.h"

namespace {

namespace Rules = SyncRulesModel;
using Side = SyncStand::Side;
using Files = SyncStand::Files;

constexpr std::int64_t T0 = 1600000000;  // 2020-09-13 12:26:40 UTC

const char* const FolderPool[] = {"", "A\\", "A\\B\\", "C\\", "RO\\", "cache\\", "cache\\sub\\"};
const char* const NamePool[] = {"f1.txt", "f2.txt", "g.tmp", "h.dat", ".rc", "a.tar.gz", "noext"};

class Dice {
public:
    explicit Dice(unsigned Seed) : Random(Seed) {}
    int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
    std::int64_t Time() { return T0 + 10 * Pick(3); }
    // Contents on both sides of the largest file the project's own
    // connection carries (32767 bytes): the larger ones travel on the
    // transfer slots.
    SyncStand::Entry File(const std::string& Tag) {
        static const std::size_t sizes[] = {0, 0, 0, 0, 0, 0, 32767, 32768};
        std::string text = Tag + " " + std::to_string(Random());
        const std::size_t size = sizes[Pick(8)];
        if (size > text.size()) text.resize(size, '.');
        return {text, Time()};
    }

private:
    std::mt19937 Random;
};

// One side's baseline entry for Path: none, the side's current time
// (unchanged since), or another time (changed since).
enum class Known { No, Unchanged, Changed };

void AddBaseline(Rules::Baseline& Base, const Files& Now, const std::string& Path, Known How) {
    if (How == Known::No) return;
    const auto file = Now.find(Path);
    const std::int64_t now = file != Now.end() ? file->second.Time : T0 - 1000;
    Base.Entries[Path] = How == Known::Unchanged ? now : now - 7;
}

// Files of the same folder named as a conflict copy of Path would be, so
// that its copy needs " 2" or " 3".
void TakeConflictNames(Rules::State& s, Dice& Roll, const std::string& Path) {
    const std::int64_t older = std::min(s.Client.at(Path).Time, s.Server.at(Path).Time);
    const int taken = 1 + Roll.Pick(2);
    for (int n = 1; n <= taken; ++n) {
        const std::string name = Rules::ConflictName(Path, older, n);
        const int where = Roll.Pick(3);
        if (where != 1) s.Client[name] = Roll.File("client");
        if (where != 0) s.Server[name] = Roll.File("server");
    }
}

Rules::State RandomState(unsigned Seed) {
    Dice dice(Seed);
    Rules::State s;
    const int count = 2 + dice.Pick(8);
    for (int i = 0; i < count; ++i) {
        std::string name = NamePool[dice.Pick(7)];
        if (dice.Pick(8) == 0) name = Rules::ConflictName(name, dice.Time(), 1 + dice.Pick(2));
        const std::string path = FolderPool[dice.Pick(7)] + name;
        if (dice.Pick(3) > 0) s.Server[path] = dice.File("server");
        if (dice.Pick(3) > 0) s.Client[path] = dice.File("client");
    }
    for (const auto& entry : Files(s.Client))
        if (s.Server.count(entry.first) && !Rules::Filtered(entry.first) && dice.Pick(3) == 0)
            TakeConflictNames(s, dice, entry.first);
    std::set<std::string> paths;
    for (const Files* side : {&s.Client, &s.Server})
        for (const auto& entry : *side) paths.insert(entry.first);
    for (const std::string& path : paths) {
        const bool conflict = s.Client.count(path) && s.Server.count(path) && dice.Pick(3) == 0;
        const Known client = conflict ? Known::Changed : static_cast<Known>(dice.Pick(3));
        const Known server = conflict ? Known::Changed : static_cast<Known>(dice.Pick(3));
        // The client's scan, and so its baseline, never lists a filtered file.
        if (!Rules::Filtered(path)) AddBaseline(s.ClientBaseline, s.Client, path, client);
        AddBaseline(s.ServerBaseline, s.Server, path, server);
    }
    if (dice.Pick(16) == 0)
        s.Client.clear();
    else if (dice.Pick(15) == 0)
        s.Server.clear();
    s.ClientBaseline.Loaded = dice.Pick(8) > 0;
    s.ServerBaseline.Loaded = dice.Pick(8) > 0;
    s.ConflictCopies = dice.Pick(4) > 0;
    return s;
}

std::string Relative(const std::map<std::string, std::int64_t>& Times, const std::string& Path) {
    const auto t = Times.find(Path);
    return t == Times.end() ? "-" : std::to_string(t->second - T0);
}

std::string Relative(const Files& Tree, const std::string& Path) {
    const auto f = Tree.find(Path);
    return f == Tree.end() ? "-" : std::to_string(f->second.Time - T0);
}

// Times relative to T0 ("-": not listed).
std::string Describe(const Rules::State& s) {
    std::ostringstream out;
    out << "baselines loaded: client " << s.ClientBaseline.Loaded << ", server "
        << s.ServerBaseline.Loaded << "; conflict copies " << s.ConflictCopies << "\n";
    std::set<std::string> paths;
    for (const Files* side : {&s.Client, &s.Server})
        for (const auto& entry : *side) paths.insert(entry.first);
    for (const Rules::Times* base : {&s.ClientBaseline.Entries, &s.ServerBaseline.Entries})
        for (const auto& entry : *base) paths.insert(entry.first);
    for (const std::string& p : paths)
        out << "  " << p << ": client " << Relative(s.Client, p) << " (baseline "
            << Relative(s.ClientBaseline.Entries, p) << "), server " << Relative(s.Server, p)
            << " (baseline " << Relative(s.ServerBaseline.Entries, p) << ")\n";
    return out.str();
}

std::string Show(const Files& Tree) {
    std::string out;
    for (const auto& [path, e] : Tree)
        out += "  " + path + " @" + std::to_string(e.Time - T0) + " " + e.Content.substr(0, 24) +
               (e.Content.size() > 24 ? "... (" + std::to_string(e.Content.size()) + ")" : "") +
               "\n";
    return out;
}

// Paths the rules would have settled after two cycles: what is left
// unequal beyond a read-only folder holding the client's copy back (listed
// there only, or one that would win) and filtered files. Times only: equal times
// leave different contents as they are. A stopped cycle changes nothing.
std::string Unsettled(const Rules::State& Start, const Rules::Outcome& Second) {
    if (!Second.Result)
        return Second.Client == Start.Client && Second.Server == Start.Server
                   ? ""
                   : "a stopped cycle changed files\n";
    std::set<std::string> paths;
    for (const Files* side : {&Second.Client, &Second.Server})
        for (const auto& entry : *side)
            if (!Rules::Filtered(entry.first)) paths.insert(entry.first);
    std::string left;
    for (const std::string& path : paths) {
        const auto c = Second.Client.find(path);
        const auto s = Second.Server.find(path);
        const bool onClient = c != Second.Client.end();
        const bool onServer = s != Second.Server.end();
        if (onClient && onServer && c->second.Time == s->second.Time) continue;
        const bool heldBack = onClient && (!onServer || Second.WinnersHeldBack.count(path) > 0);
        if (!Rules::Writable(path) && heldBack) continue;
        left += "  " + path + "\n";
    }
    return left;
}

// A baseline that cannot be loaded is missing, or with Damaged, a file cut
// off in its first entry.
void PrepareBaseline(SyncStand& Stand, Side Where, const Rules::Baseline& Base, bool Damaged) {
    if (Base.Loaded) {
        Stand.Baseline(Where, Base.Entries);
    } else if (Damaged) {
        const char* name = Where == Side::Client ? "VUSK_Scanresult_1_Docs.xml.old"
                                                 : "VUSK_Server_1_Docs.xml.old";
        std::ofstream(Stand.StatePath(name), std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult><General/><Folder1>"
               "<Foldername>A</Foldername><File1><Filename>f1.txt</Filen";
    }
}

void Prepare(SyncStand& Stand, const Rules::State& s, bool Damaged) {
    Stand.Clear();
    for (const auto& [path, e] : s.Client) Stand.Put(Side::Client, path, e.Content, e.Time);
    for (const auto& [path, e] : s.Server) Stand.Put(Side::Server, path, e.Content, e.Time);
    PrepareBaseline(Stand, Side::Client, s.ClientBaseline, Damaged);
    PrepareBaseline(Stand, Side::Server, s.ServerBaseline, Damaged);
    Config.ConflictCopies = s.ConflictCopies;
}

// Trees are compared whole and shown shortened: contents run to 32 KiB.
void ExpectCycle(SyncStand& Stand, const Rules::Outcome& Model, const std::string& Context) {
    EXPECT_EQ(Stand.Cycle(), Model.Result) << Context;
    EXPECT_EQ(Stand.HeldBack(), Model.HeldBack) << Context;
    const Files client = Stand.Tree(Side::Client);
    const Files server = Stand.Tree(Side::Server);
    EXPECT_TRUE(client == Model.Client)
        << Context << "client is:\n" << Show(client) << "model:\n" << Show(Model.Client);
    EXPECT_TRUE(server == Model.Server)
        << Context << "server is:\n" << Show(server) << "model:\n" << Show(Model.Server);
}

int EnvNumber(const char* Name, int Default) {
    const char* text = std::getenv(Name);
    return text != nullptr ? std::atoi(text) : Default;
}

TEST(SyncModel, ConflictNamesFollowTheRules) {
    const std::int64_t t = 1767323045;  // 2026-01-02 03:04:05 UTC
    struct Case {
        const char* Path;
        int Number;
        const char* Name;
    } const cases[] = {
        {"a.txt", 1, "a (conflict 2026-01-02 030405).txt"},
        {"A\\a.txt", 2, "A\\a (conflict 2026-01-02 030405 2).txt"},
        {".bashrc", 1, ".bashrc (conflict 2026-01-02 030405)"},
        {"A.b\\.bashrc", 3, "A.b\\.bashrc (conflict 2026-01-02 030405 3)"},
        {".config.txt", 1, ".config (conflict 2026-01-02 030405).txt"},
        {"A.b\\noext", 1, "A.b\\noext (conflict 2026-01-02 030405)"},
        {"a.tar.gz", 1, "a.tar (conflict 2026-01-02 030405).gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rules::ConflictName(c.Path, t, c.Number), c.Name);
}

TEST(SyncModel, ThreeCyclesDoWhatTheDecisionRulesSay) {
    SyncStand stand;
    stand.AddFolderFilter(Rules::FolderFilter);
    stand.AddFileFilter(Rules::FileFilter);
    const int cases = EnvNumber("ZELVANE_SYNC_MODEL_CASES", 120);
    const unsigned seed = static_cast<unsigned>(EnvNumber("ZELVANE_SYNC_MODEL_SEED", 1));
    for (int c = 0; c < cases && !HasFailure(); ++c) {
        const unsigned caseSeed = seed + static_cast<unsigned>(c);
        const Rules::State first = RandomState(caseSeed);
        const bool damaged = caseSeed % 2 == 1;  // else missing, where not loaded
        const std::string context = "seed " + std::to_string(caseSeed) +
                                    (damaged ? " (baselines not loaded are damaged)\n" : "\n") +
                                    Describe(first);
        const Rules::Outcome one = Rules::Cycle(first);
        const Rules::State second = Rules::Next(first, one);
        const Rules::Outcome two = Rules::Cycle(second);
        const Rules::Outcome three = Rules::Cycle(Rules::Next(second, two));
        ASSERT_EQ(Unsettled(first, two), "") << context << "after two cycles:\n"
                                             << Describe(Rules::Next(second, two));
        ASSERT_TRUE(three.Client == two.Client && three.Server == two.Server) << context;

        Prepare(stand, first, damaged);
        ExpectCycle(stand, one, context + "cycle 1\n");
        if (HasFailure()) break;
        ExpectCycle(stand, two, context + "cycle 2\n");
        if (HasFailure()) break;
        ExpectCycle(stand, three, context + "cycle 3\n");
    }
    Config.ConflictCopies = true;
}

}  // namespace
