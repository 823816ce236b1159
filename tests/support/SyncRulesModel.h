// A model of the synchronisation's decision rules for the random model
// test, written from the rules alone and sharing no code with the engine:
// given both folders, both baselines and the conflict-copy setting, what
// one cycle leaves on both sides, its result, how many files it holds back,
// and the state the next cycle starts from.
//
// The rules, for one file (C, S: the client's and server's current entries;
// Cb, Sb: their baselines; a side is unchanged when its baseline is loaded,
// lists the file, and with the side's current time; sizes never count):
// - a side whose scan lists no file while its loaded baseline lists one
//   stops the cycle first: nothing moves, the result is false, the
//   baselines stay;
// - both sides list it, times equal: nothing;
// - times differ: only the client changed -> its copy wins; only the server
//   changed -> the server's wins; both or neither -> the later time wins.
//   The client's winning copy in a read-only server folder is held back,
//   and never replaced by the server's copy in a later cycle.
//   When both baselines list the file and both sides changed, the older copy
//   stays on the client as "<stem> (conflict YYYY-MM-DD HHMMSS[ n])<ext>"
//   (its time in UTC; n = 2, 3 ... while the name is listed by either scan or
//   present on the client), unless conflict copies are off or the file is
//   held back;
// - only the server lists it: deleted on the server when the client's
//   baseline lists it, the server's is unchanged and the folder writable;
//   otherwise it comes down;
// - only the client lists it: deleted locally when the server's baseline
//   lists it and the client's is unchanged; otherwise it goes up (held back
//   in a read-only folder);
// - filtered folders and files are left alone on both sides.
// A cycle that ran leaves baselines equal to both sides' rescans, but for a
// winning client copy held back in a read-only folder: it was never
// synchronised, so the client's baseline keeps the entry it had for it (none
// when it had none), and the client's copy still counts as changed.
//
// Plain values, no I/O; safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "support/SyncStand.h"

namespace SyncRulesModel {

using Files = SyncStand::Files;
using Times = std::map<std::string, std::int64_t>;  // path -> Unix seconds

// The project the model stands for: these filters and one read-only
// server folder, as the test sets the stand up.
constexpr const char* FolderFilter = "cache";
constexpr const char* FileFilter = ".tmp";
constexpr const char* ReadOnlyFolder = "RO";

struct Baseline {
    bool Loaded = false;  // false: no ".old" file could be read
    Times Entries;
};

struct State {
    Files Client;  // the client's folder, files its scan leaves out included
    Files Server;  // the server's folder, all of it listed by its scan
    Baseline ClientBaseline, ServerBaseline;
    bool ConflictCopies = true;
};

struct Outcome {
    Files Client, Server;
    bool Result = true;
    int HeldBack = 0;
    std::set<std::string> WinnersHeldBack;  // both list it, the client's copy would win
};

bool Filtered(const std::string& Path);
bool Writable(const std::string& Path);
// The conflict copy's name for Path and a copy of that Time; Number 1 has
// no number, 2 and up have " n" before the ")".
std::string ConflictName(const std::string& Path, std::int64_t Time, int Number);

Outcome Cycle(const State& Before);
// What the next cycle starts from when nothing changes in between.
State Next(const State& Before, const Outcome& After);

}  // namespace SyncRulesModel
