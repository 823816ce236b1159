// What a synchronisation does, decided from four scans alone: the client's
// and the server's current scans and the copies of both kept after the last
// complete synchronisation (the baselines). No file, socket or clock is
// touched here; the result is a plan that CSyncRunner carries out.
//
// Pass 1 walks the server's folders and settles every file the server lists
// (DecideServerFile); pass 2 walks the client's folders and settles the
// files only the client lists (DecideClientFile). A folder whose hash equals
// that of the same folder on the other side is skipped; the other side's
// folder is looked for from a cursor that moves forward with the pass (see
// CScanIndex). Pass 1 also skips folders the folder filters name and files
// the file filters name.
//
// A file on one side only is new when the other side's baseline does not
// know it and deleted on the other side when it does; a file on both sides
// is settled by its modification time alone, the later one wins, equal
// times leave both alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Client/CScanListing.h"

enum class CSyncAction {
    Nothing,         // equal, settled already, or filtered
    Download,        // the server's copy is newer
    DownloadNew,     // new on the server: its folder is made first
    Upload,          // the client's copy is newer, or new on the client
    NoWriteAccess,   // it would be uploaded, but the server's folder is read-only
    DeleteOnServer,  // deleted on the client since the baseline
    DeleteLocal,     // deleted on the server since the baseline
    Unreadable,      // the server's entry could not be read: left alone
    Refused,         // the server's name would lead outside the project: fails
};

// The folder filters compare whole components of a folder name ("a\b"),
// exactly as the scan leaves folders out; a file filter may occur anywhere
// in a file name. Both in UTF-8, case-sensitive; empty filters never match.
struct CSyncFilters {
    std::vector<std::string> Folders;
    std::vector<std::string> Files;

    bool FolderFiltered(const std::string& Foldername) const;
    bool FileFiltered(const std::string& Filename) const;
};

struct CSyncInputs {
    const CScanListing& Client;
    const CScanListing& Server;
    const CScanListing* ClientBaseline;  // null when it could not be loaded
    const CScanListing* ServerBaseline;
    const CSyncFilters& Filters;
};

struct CSyncStep {
    CSyncAction Action = CSyncAction::Nothing;
    const CScanFile* File = nullptr;  // the entry of the listing the pass walks
    std::uint64_t Time = 0;           // the time the transfer carries
    long long Size = 0;               // the server's size, for downloads
    bool Write = true;                // the server's folder is writable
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

// The table for a file the server lists. Client and ClientBaseline are the
// client's entries of the same name (null when missing); BaselineLoaded
// tells whether the client's baseline could be read at all.
CSyncAction DecideServerFile(const CScanFile& Server, const CScanFile* Client,
                             bool BaselineLoaded, const CScanFile* ClientBaseline, bool Write);
// The table for a file the client lists, against the server's entries.
CSyncAction DecideClientFile(const CScanFile* Server, bool BaselineLoaded,
                             const CScanFile* ServerBaseline, bool Write);

// Both passes over the inputs. The plan points into the listings.
CSyncPlan DecideSync(const CSyncInputs& Inputs);
