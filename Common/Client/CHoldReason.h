// Why one file of a synchronisation was left alone this cycle while the
// rest of the project went on ("held back"). Some reasons show in the scans
// (CSyncDecisions); the others only when the file is about to move (the
// actions, the transfers, the install of a received file).
//
// A file held back because something changed or appeared at its local path
// while the cycle ran keeps the previous baselines, so that the next cycle
// sees the changes of both sides; so does one whose older copy could not be
// kept, which the next cycle must see as changed on both sides again. Every
// other reason will not go away by itself: the baselines are renewed as
// after a complete cycle, but a client copy a read-only server folder would
// not take (ReadOnly) keeps its old client baseline entry, so the next cycle
// still sees the client's change (CCycleBaselines).
//
// PostHeldBack writes the one Warning of a hold-back, naming the file and
// its reason; it is called where the step ends, on any thread.
#pragma once

#include "Common/Client/CMainDialog.h"
#include "Common_Linux/CString.h"

enum class CHoldReason {
    None,
    ReadOnly,        // the client's copy would win, but the server's folder is read-only
    Unreadable,      // the server's scan entry could not be read (its line comes on loading)
    UnsafeName,      // the server's name would lead outside the project folder
    FolderInTheWay,  // a folder stands where the file should go
    FileInTheWay,    // a file stands where a folder should go
    TooLong,         // the names do not fit one announcement
    DiscFull,        // no room for this file
    Changed,         // the local entry is no longer what the scan saw
    Standing,        // a link, a special file or an unlisted file stands at the local path
    NoConflictCopy,  // the older copy could not be kept
};

bool KeepsBaselines(CHoldReason Reason);
CString HoldReasonText(CHoldReason Reason);
// Foldername and Filename as the scans write them.
void PostHeldBack(CMainDialog* Dialog, const CString& Foldername, const CString& Filename,
                  CHoldReason Reason);
