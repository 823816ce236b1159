// What a synchronisation does, decided from four scans alone: the client's
// and the server's current scans (C, S) and the copies of both kept after
// the last complete synchronisation (the baselines Cb, Sb). No file, socket
// or clock is touched here; the result is a plan that CSyncRunner carries
// out, and a step the plan cannot move is in it as held back, with why.
//
// Pass 1 walks the server's folders and settles every file the server lists
// (DecideServerFile); pass 2 walks the client's folders and settles the
// files only the client lists (DecideClientFile). A folder whose hash equals
// that of the same folder on the other side is skipped; the other side's
// folder is looked for from a cursor that moves forward with the pass (see
// CScanIndex). Pass 1 also skips folders the folder filters name and files
// the file filters name.
//
// A side changed a file when its baseline could not be loaded, does not
// list the file, or lists it with another time than the side's scan (times
// in whole seconds; sizes never count). The rules, file by file:
//
// Both sides list it.
//   Equal times: nothing, whatever the baselines say.
//   Only the client changed: its copy wins (upload), whatever the times.
//   Only the server changed: its copy wins (download), whatever the times.
//   Both changed, or neither (a stale baseline): the later time wins.
//   The client's copy would win in a read-only server folder: held back,
//   and the server's copy never replaces it.
//   Both baselines list the file and both sides changed: the losing copy is
//   kept on the client under its conflict name (CConflictName), unless
//   conflict copies are switched off. The server's copy wins: the client's
//   file is renamed to it just before the download is put in place; the
//   client's copy wins: the server's copy is downloaded under it first.
// Only the server lists it.
//   The client's baseline lists it (deleted on the client): deleted on the
//   server when the server's baseline lists it with the server's time
//   (unchanged there), else downloaded back (Restored). A deletion the
//   read-only server folder cannot take is downloaded back at once
//   (RestoredReadOnly).
//   Otherwise it is new on the server: downloaded, its folder made first.
// Only the client lists it.
//   The server's baseline lists it (deleted on the server): deleted locally
//   when the client's baseline lists it with the client's time, else
//   uploaded back (Restored; held back in a read-only server folder).
//   Otherwise it is new on the client: uploaded (held back in a read-only
//   server folder).
// A transfer whose way the other side's scan blocks (a file there where
// this path needs a folder, or a folder where this file would go) is held
// back; so is a download whose names would lead outside the project, and a
// server entry that could not be read.
//
// Before all this, LooksEmpty tells whether one side lists no file at all
// while its loaded baseline lists some: that cycle must not start (an
// unmounted disc would otherwise delete everything on the other side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Client/CConflictName.h"
#include "Common/Client/CHoldReason.h"
#include "Common/Client/CProjectFilters.h"
#include "Common/Client/CScanListing.h"

enum class CSyncAction {
    Nothing,         // equal, settled already, or filtered
    Download,        // the server's copy replaces the client's
    DownloadNew,     // the client does not list it: its folder is made first
    Upload,          // the client's copy replaces the server's, or is new there
    DeleteOnServer,  // deleted on the client, unchanged on the server
    DeleteLocal,     // deleted on the server, unchanged on the client
    HeldBack,        // left alone this cycle with a Warning (CSyncStep::Hold)
};

// A copy back that is worth a line of its own.
enum class CSyncNote { None, Restored, RestoredReadOnly };

// The decisions leave filtered names alone by the scan's own rule.
using CSyncFilters = CProjectFilters;

struct CSyncInputs {
    const CScanListing& Client;
    const CScanListing& Server;
    const CScanListing* ClientBaseline;  // null when it could not be loaded
    const CScanListing* ServerBaseline;
    const CSyncFilters& Filters;
    bool ConflictCopies = true;
};

// The older copy of a file both sides changed, and which side holds it.
struct CSyncConflict {
    CConflictName Names;
    bool ServerCopy = false;  // the server's copy is the older one (it is downloaded)
};

struct CSyncStep {
    CSyncAction Action = CSyncAction::Nothing;
    const CScanFile* File = nullptr;  // the entry of the listing the pass walks
    std::uint64_t Time = 0;           // the time the transfer carries
    long long Size = 0;               // the server's size, for downloads
    bool Write = true;                // the server's folder is writable
    // The client's scan time of the file, checked just before a local
    // change; ClientListed false when the client's scan lacks it.
    bool ClientListed = false;
    std::uint64_t ClientTime = 0;
    CHoldReason Hold = CHoldReason::None;  // for HeldBack
    CSyncNote Note = CSyncNote::None;
    std::shared_ptr<const CSyncConflict> Conflict;  // null: no copy
};

// One folder of a pass that was compared file by file.
struct CSyncFolderPlan {
    const CScanFolder* Folder = nullptr;
    std::vector<CSyncStep> Steps;  // one per listed file, in order
};

struct CSyncPlan {
    std::vector<CSyncFolderPlan> ServerToClient;  // pass 1
    std::vector<CSyncFolderPlan> ClientToServer;  // pass 2
};

// What a baseline says about one file.
struct CSyncBaseline {
    bool Loaded = false;
    const CScanFile* Entry = nullptr;  // null when it does not list the file

    bool Lists() const { return Loaded && Entry != nullptr; }
    // The side whose current entry is Now changed the file since.
    bool Changed(const CScanFile& Now) const { return !Lists() || Entry->Time != Now.Time; }
};

// Every entry of one file; Client or Server null where that scan lacks it.
struct CSyncFile {
    const CScanFile* Client = nullptr;
    const CScanFile* Server = nullptr;
    CSyncBaseline ClientBaseline;
    CSyncBaseline ServerBaseline;
    bool Write = true;  // the server's folder is writable
};

struct CSyncDecision {
    CSyncAction Action = CSyncAction::Nothing;
    CHoldReason Hold = CHoldReason::None;
    CSyncNote Note = CSyncNote::None;
    bool Conflict = false;  // both changed since both baselines: keep the older copy
};

// The rules for a file the server lists (pass 1) and for one only the
// client lists (pass 2, where a file both list is Nothing).
CSyncDecision DecideServerFile(const CSyncFile& File, bool ConflictCopies);
CSyncDecision DecideClientFile(const CSyncFile& File);

// Both passes over the inputs. The plan points into the listings.
CSyncPlan DecideSync(const CSyncInputs& Inputs);

enum class CSyncSide { None, Client, Server };
// The side whose scan lists no file while its loaded baseline lists
// BaselineFiles files (the client's side first); None when neither does.
CSyncSide LooksEmpty(const CSyncInputs& Inputs, std::size_t& BaselineFiles);
