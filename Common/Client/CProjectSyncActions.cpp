#include "Common/Client/CProjectSyncActions.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common_Linux/CSocketClass.h"

namespace {

CString Wide(const std::string& Utf8) { return CString::FromUtf8(Utf8); }

// "folder\file" with slashes, as the log lines show names.
CString Shown(const CScanFolder& Folder, const std::string& Filename) {
    CString text;
    text.Format(L"%s\\%s", Wide(Folder.Name).toWChar(), Wide(Filename).toWChar());
    text.Replace(L"\\", L"/");
    return text;
}

// Control characters of a name from the server shown as "?", so a line
// stays one line.
CString Printable(const std::string& Utf8) {
    std::wstring text = Wide(Utf8).toString();
    for (wchar_t& c : text) {
        if (c < 0x20 || c == 0x7F) c = L'?';
    }
    return CString(text);
}

std::time_t CurrentMinute() { return std::time(nullptr) / 60; }

// Why a file is held back where nothing may stand at its local path; None
// when nothing does.
CHoldReason InTheWay(CLocalEntry::Kind What) {
    switch (What) {
        case CLocalEntry::Kind::Absent: return CHoldReason::None;
        case CLocalEntry::Kind::Folder: return CHoldReason::FolderInTheWay;
        case CLocalEntry::Kind::FileOnTheWay: return CHoldReason::FileInTheWay;
        default: return CHoldReason::Standing;
    }
}

// A scan's time in the whole Unix seconds a file shows.
std::int64_t Seconds(std::uint64_t Ticks) {
    return FileTimes::ToUnixSeconds(FileTimes::FromTicks(Ticks));
}

}  // namespace

CProjectSyncActions::CProjectSyncActions(CMainDialog* MainDlg, CProject& Project,
                                         CNetzwerkHandling& Network, CSyncProgress* Progress)
    : pMainDlg(MainDlg),
      Project(Project),
      Net(Network),
      Route(MainDlg, Project, Network),
      Local(Project.Rootpath.ToUtf8(), Project.LinuxUserID, Project.LinuxGroupID),
      Progress(Progress),
      LastKeepAliveMinute(CurrentMinute()) {
    Project.SlotTally.Clear();
}

void CProjectSyncActions::Post(const CString& Text, int Level, unsigned int Message) {
    PostLogMessage(QueueOf(pMainDlg), Text, Level, false, Message);
}

CSyncOutcome CProjectSyncActions::Held(CHoldReason Reason, CHoldReason& Hold) {
    Hold = Reason;
    return CSyncOutcome::HeldBack;
}

// The outcome of a transfer of Bytes bytes the route carried out or handed
// to a slot.
CSyncOutcome CProjectSyncActions::Transferred(bool Ok, long long Bytes, CHoldReason& Hold) {
    if (Route.LastHold() == CHoldReason::None) {
        if (Ok && Progress != nullptr) Progress->Moved(Bytes);
        return Ok ? CSyncOutcome::Done : CSyncOutcome::Failed;
    }
    HoldLogged = Route.LastHoldLogged();
    return Held(Route.LastHold(), Hold);
}

// The local file is still the one the scan saw (time Ticks): Entry.
bool CProjectSyncActions::Unchanged(const CScanFolder& Folder, const CSyncStep& Step,
                                    std::uint64_t Ticks, CLocalEntry& Entry) {
    Entry = Local.Look(Folder.Name, Step.File->Name);
    return Entry.What == CLocalEntry::Kind::File && Entry.Time == Seconds(Ticks);
}

// The line of a file copied back to the side that deleted it.
void CProjectSyncActions::Note(const CScanFolder& Folder, const CSyncStep& Step) {
    if (Step.Note == CSyncNote::None) return;
    const bool readOnly = Step.Note == CSyncNote::RestoredReadOnly;
    CString text;
    text.Format(L"%s: %s",
                (readOnly ? Language.Client_Common_RestoredReadOnly : Language.Client_Common_Restored)
                    .toWChar(),
                Shown(Folder, Step.File->Name).toWChar());
    Post(text, readOnly ? LoglevelWarning : LoglevelInfo, MessageLog);
}

CSyncOutcome CProjectSyncActions::Download(const CScanFolder& Folder, const CSyncStep& Step,
                                           int Number, CHoldReason& Hold) {
    CInstallCheck check;
    CLocalEntry local;
    if (Step.ClientListed) {
        // The scan's file is replaced only while it is still that file.
        if (!Unchanged(Folder, Step, Step.ClientTime, local))
            return Held(CHoldReason::Changed, Hold);
        check.Local = CInstallCheck::Expect::File;
        check.Seconds = local.Time;
        if (Step.Conflict && !Step.Conflict->ServerCopy) {
            check.Conflict = CInstallCheck::Copy::RenameLocal;
            check.Names = std::shared_ptr<const CConflictName>(Step.Conflict, &Step.Conflict->Names);
        }
    } else {
        // The scan saw nothing here: nothing may stand there.
        const CHoldReason blocked = InTheWay(Local.Look(Folder.Name, Step.File->Name).What);
        if (blocked != CHoldReason::None) return Held(blocked, Hold);
        check.Local = CInstallCheck::Expect::Absent;
    }
    Note(Folder, Step);
    return Transferred(Route.ReceiveFile(Wide(Folder.Name), Wide(Step.File->Name),
                                         FileTimes::FromTicks(Step.File->Time), Step.Size, Number,
                                         check),
                       Step.Size, Hold);
}

// The client's copy wins and the server's, the older one, is downloaded
// under its conflict name first, on the project's connection, so that it
// stands before the upload replaces it on the server.
CSyncOutcome CProjectSyncActions::KeepServerCopy(const CScanFolder& Folder, const CSyncStep& Step,
                                                 int Number, CHoldReason& Hold) {
    CLocalEntry local;
    if (!Unchanged(Folder, Step, Step.ClientTime, local)) return Held(CHoldReason::Changed, Hold);
    CInstallCheck check;
    check.Local = CInstallCheck::Expect::Absent;
    check.Conflict = CInstallCheck::Copy::AsCopy;
    check.Names = std::shared_ptr<const CConflictName>(Step.Conflict, &Step.Conflict->Names);
    return Transferred(Route.ReceiveFile(Wide(Folder.Name), Wide(Step.File->Name),
                                         FileTimes::FromTicks(Step.File->Time), Step.Size, Number,
                                         check, true),
                       Step.Size, Hold);
}

CSyncOutcome CProjectSyncActions::MakeFolder(const CScanFolder& Folder, CHoldReason& Hold) {
    switch (Local.MakeFolder(Folder.Name)) {
        case CFolderResult::Done: return CSyncOutcome::Done;
        case CFolderResult::Refused: return Held(CHoldReason::UnsafeName, Hold);
        case CFolderResult::FileInTheWay: return Held(CHoldReason::FileInTheWay, Hold);
        case CFolderResult::Standing:
        case CFolderResult::Changed: return Held(CHoldReason::Standing, Hold);
        case CFolderResult::Failed: break;
    }
    CString text;
    text.Format(L"%s: %s\\%s (%s)", Language.Client_Common_UnableSetupFolder.toWChar(),
                Project.Rootpath.toWChar(), Printable(Folder.Name).toWChar(),
                CString::FromUtf8(std::strerror(errno)).toWChar());
    text.Replace(L"\\", L"/");
    Post(text, LoglevelError, MessageLog);
    return CSyncOutcome::Failed;
}

// The upload reads only the file the scan saw (its time, and the size it
// has now), and holds the file back with its own line otherwise.
CSyncOutcome CProjectSyncActions::Upload(const CScanFolder& Folder, const CSyncStep& Step,
                                         int Number, CHoldReason& Hold) {
    (void)Number;
    const CLocalEntry local = Local.Look(Folder.Name, Step.File->Name);
    Note(Folder, Step);
    return Transferred(Route.SendFile(Wide(Folder.Name), Wide(Step.File->Name),
                                      FileTimes::FromTicks(Step.Time), local.Size),
                       local.Size, Hold);
}

CSyncOutcome CProjectSyncActions::DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step,
                                                 CHoldReason& Hold) {
    // Only where nothing at all stands at the local path: anything there
    // may be the file the server's copy belongs to.
    const CHoldReason blocked = InTheWay(Local.Look(Folder.Name, Step.File->Name).What);
    if (blocked != CHoldReason::None) return Held(blocked, Hold);
    return Net.DeleteServerFile(Wide(Folder.Name), Wide(Step.File->Name)) ? CSyncOutcome::Done
                                                                          : CSyncOutcome::Failed;
}

CSyncOutcome CProjectSyncActions::DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step,
                                              CHoldReason& Hold) {
    switch (Local.DeleteFile(Folder.Name, Step.File->Name, Seconds(Step.Time))) {
        case CFolderResult::Done: break;
        case CFolderResult::Refused: return Held(CHoldReason::UnsafeName, Hold);
        case CFolderResult::Failed: {
            CString text;
            text.Format(L"%s '%s' - %s: %s %s! (%s)", Language.Common_Project.toWChar(),
                        Project.Projectname.toWChar(),
                        Language.Client_Common_DeletedLocalFile.toWChar(),
                        Shown(Folder, Step.File->Name).toWChar(), Language.Common_Failed.toWChar(),
                        CString::FromUtf8(std::strerror(errno)).toWChar());
            Post(text, LoglevelError, MessageLog);
            return CSyncOutcome::DeleteFailed;
        }
        default: return Held(CHoldReason::Changed, Hold);
    }
    std::string kept;
    Local.RemoveEmptied(Folder.Name, kept);
    CString text;
    text.Format(L"%s '%s' - %s: %s", Language.Common_Project.toWChar(),
                Project.Projectname.toWChar(), Language.Client_Common_DeletedLocalFile.toWChar(),
                Shown(Folder, Step.File->Name).toWChar());
    Post(text, LoglevelInfo, MessageLogDeletedLocalFile);
    Post(text, LoglevelInfo, MessageLog);
    if (!kept.empty()) {
        CString line;
        line.Format(L"%s: %s", Language.Client_Common_FolderKept.toWChar(),
                    Printable(kept).toWChar());
        line.Replace(L"\\", L"/");
        Post(line, LoglevelInfo, MessageLog);
    }
    return CSyncOutcome::Done;
}

void CProjectSyncActions::HeldBack(const CScanFolder& Folder, const CSyncStep& Step,
                                   CHoldReason Hold) {
    if (!HoldLogged) PostHeldBack(pMainDlg, Wide(Folder.Name), Wide(Step.File->Name), Hold);
    HoldLogged = false;
}

void CProjectSyncActions::ReportUnreadable(const std::string& Entry) {
    CString text;
    text.Format(L"%s: '%s' - '%s'", Language.Client_Common_UnableReadServerXML.toWChar(),
                Project.Projectname.toWChar(), Printable(Entry).toWChar());
    Post(text, LoglevelError, MessageLog);
}

void CProjectSyncActions::Tick() {
    const std::time_t minute = CurrentMinute();
    if (minute == LastKeepAliveMinute) return;
    LastKeepAliveMinute = minute;
    Net.CommandKeepAlive();
}

CSyncHeldBack CProjectSyncActions::WaitForTransfers() {
    Route.WaitForSlots();
    return Project.SlotTally.Take();
}

bool CProjectSyncActions::Connected() {
    CSocketClass* socket = Net.GetSocket();
    return socket != nullptr && socket->HoleConnected();
}

bool CProjectSyncActions::Terminating() { return TerminateApp; }

bool CProjectSyncActions::Killed() { return Project.KillSync; }
