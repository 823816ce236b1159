/*
 * Predicts one synchronisation cycle on plain maps. Cycle copies both folders into the outcome,
 * then decides path by path from the unchanged starting state, so no decision sees the effect of
 * another. Next turns that outcome into the following cycle's starting state, including the
 * baselines that later decisions depend on.
 */
#include "support/SyncRulesModel.h"

#include <ctime>
#include <set>

namespace SyncRulesModel {

namespace {

// What the client's scan lists: its folder without the filtered files.
Files Scan(const Files& Folder) {
    Files listed;
    for (const auto& [path, entry] : Folder)
        if (!Filtered(path)) listed.emplace(path, entry);
    return listed;
}

Times TimesOf(const Files& Listed) {
    Times times;
    for (const auto& [path, entry] : Listed) times.emplace(path, entry.Time);
    return times;
}

bool Knows(const Baseline& Base, const std::string& Path) {
    return Base.Loaded && Base.Entries.count(Path) > 0;
}

bool Unchanged(const Baseline& Base, const std::string& Path, std::int64_t Now) {
    return Knows(Base, Path) && Base.Entries.at(Path) == Now;
}

// Without a loaded baseline an empty side is a normal start, not a wipe. A client folder holding
// just filtered files counts as empty, because Listed is the scan.
bool Wiped(const Files& Listed, const Baseline& Base) {
    return Listed.empty() && Base.Loaded && !Base.Entries.empty();
}

bool Taken(const State& s, const std::string& Path) {
    return s.Client.count(Path) > 0 || s.Server.count(Path) > 0;
}

std::string FreeConflictName(const State& s, const std::string& Path, std::int64_t Time) {
    for (int n = 1;; ++n) {
        const std::string name = ConflictName(Path, Time, n);
        if (!Taken(s, name)) return name;
    }
}

void BothList(const State& s, const std::string& Path, Outcome& Out) {
    const SyncStand::Entry& c = s.Client.at(Path);
    const SyncStand::Entry& sv = s.Server.at(Path);
    if (c.Time == sv.Time) return;
    const bool clientChanged = !Unchanged(s.ClientBaseline, Path, c.Time);
    const bool serverChanged = !Unchanged(s.ServerBaseline, Path, sv.Time);
    // A lone change wins even when it is older: baselines 100, client 90, server 100 lets the
    // client win. The times differ here, so the comparison cannot tie.
    const bool clientWins = clientChanged != serverChanged ? clientChanged : c.Time > sv.Time;
    if (clientWins && !Writable(Path)) {
        ++Out.HeldBack;
        Out.WinnersHeldBack.insert(Path);
        return;
    }
    // A file missing from a baseline counts as changed, so Knows is asked as well: on a first
    // cycle the later file wins and no copy is made.
    const bool copy = s.ConflictCopies && clientChanged && serverChanged &&
                      Knows(s.ClientBaseline, Path) && Knows(s.ServerBaseline, Path);
    const SyncStand::Entry& loser = clientWins ? sv : c;
    // The loser is kept on the client whichever side it came from; this cycle does not put the
    // copy on the server.
    if (copy) Out.Client[FreeConflictName(s, Path, loser.Time)] = loser;
    if (clientWins)
        Out.Server[Path] = c;
    else
        Out.Client[Path] = sv;
}

void OnlyServerLists(const State& s, const std::string& Path, Outcome& Out) {
    const SyncStand::Entry& sv = s.Server.at(Path);
    const bool deletedOnClient = Knows(s.ClientBaseline, Path);
    // A server file changed since its baseline is newer work than the client's deletion: baseline
    // 100, now 150, and it comes down again.
    if (deletedOnClient && Unchanged(s.ServerBaseline, Path, sv.Time) && Writable(Path))
        Out.Server.erase(Path);
    else
        Out.Client[Path] = sv;
}

// A local delete does not ask for Writable, since the server is not touched. A file held back here
// needs no entry in WinnersHeldBack: the next server baseline lacks it, so it is held back again.
void OnlyClientLists(const State& s, const std::string& Path, Outcome& Out) {
    const SyncStand::Entry& c = s.Client.at(Path);
    const bool deletedOnServer = Knows(s.ServerBaseline, Path);
    if (deletedOnServer && Unchanged(s.ClientBaseline, Path, c.Time))
        Out.Client.erase(Path);
    else if (Writable(Path))
        Out.Server[Path] = c;
    else
        ++Out.HeldBack;
}

}  // namespace

bool Filtered(const std::string& Path) {
    const std::string folder = FolderFilter;
    const std::size_t cut = Path.rfind('\\');
    // The added backslashes make whole folder names match: src\cache\a.txt is filtered,
    // mycache\a.txt is not. The file filter matches anywhere in the name, so a.tmp.bak is filtered
    // too.
    const std::string folders = cut == std::string::npos ? "" : "\\" + Path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? Path : Path.substr(cut + 1);
    return folders.find("\\" + folder + "\\") != std::string::npos ||
           name.find(FileFilter) != std::string::npos;
}

bool Writable(const std::string& Path) {
    // Position 0 ties the match to the start: RO\a.txt is read-only, sub\RO\a.txt is writable.
    return Path.rfind(std::string(ReadOnlyFolder) + "\\", 0) != 0;
}

std::string ConflictName(const std::string& Path, std::int64_t Time, int Number) {
    const std::size_t cut = Path.rfind('\\');
    const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    const std::size_t dot = Path.rfind('.');
    // A dot counts only after the name's first character: .profile and v1.2\notes have no
    // extension and get the tag at the end. Time 1700000000 and number 2 turn a.txt into "a
    // (conflict 2023-11-14 221320 2).txt".
    const std::size_t extStart = dot != std::string::npos && dot > nameStart ? dot : Path.size();
    const std::time_t when = static_cast<std::time_t>(Time);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &utc);
    std::string tag = std::string(" (conflict ") + stamp;
    if (Number > 1) tag += " " + std::to_string(Number);
    return Path.substr(0, extStart) + tag + ")" + Path.substr(extStart);
}

Outcome Cycle(const State& s) {
    Outcome out{s.Client, s.Server, true, 0, {}};
    const Files client = Scan(s.Client);
    if (Wiped(client, s.ClientBaseline) || Wiped(s.Server, s.ServerBaseline)) {
        out.Result = false;
        return out;
    }
    std::set<std::string> paths;
    for (const auto& entry : client) paths.insert(entry.first);
    for (const auto& entry : s.Server)
        if (!Filtered(entry.first)) paths.insert(entry.first);
    for (const std::string& path : paths) {
        const bool onClient = client.count(path) > 0;
        const bool onServer = s.Server.count(path) > 0;
        if (onClient && onServer)
            BothList(s, path, out);
        else if (onServer)
            OnlyServerLists(s, path, out);
        else
            OnlyClientLists(s, path, out);
    }
    return out;
}

State Next(const State& Before, const Outcome& After) {
    State next;
    next.Client = After.Client;
    next.Server = After.Server;
    next.ConflictCopies = Before.ConflictCopies;
    if (!After.Result) {
        next.ClientBaseline = Before.ClientBaseline;
        next.ServerBaseline = Before.ServerBaseline;
    } else {
        next.ClientBaseline = {true, TimesOf(Scan(After.Client))};
        next.ServerBaseline = {true, TimesOf(After.Server)};
        // Keeps the client's copy counted as changed. With baseline 100, client 90 and server 100,
        // a new baseline of 90 would make both sides look unchanged, and the server's later file
        // would replace the client's in the next cycle.
        for (const std::string& path : After.WinnersHeldBack) {
            if (Knows(Before.ClientBaseline, path))
                next.ClientBaseline.Entries[path] = Before.ClientBaseline.Entries.at(path);
            else
                next.ClientBaseline.Entries.erase(path);
        }
    }
    return next;
}

}  // namespace SyncRulesModel
