#include "Common/Client/CProjectSyncActions.h"

#include <cerrno>
#include <cstring>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"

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

}  // namespace

CProjectSyncActions::CProjectSyncActions(CMainDialog* MainDlg, CProject& Project,
                                         CNetzwerkHandling& Network)
    : pMainDlg(MainDlg),
      Project(Project),
      Net(Network),
      Route(MainDlg, Project, Network),
      Local(Project.Rootpath.ToUtf8(), Project.LinuxUserID, Project.LinuxGroupID),
      LastKeepAliveMinute(CurrentMinute()) {}

void CProjectSyncActions::Post(const CString& Text, int Level, unsigned int Message) {
    PostLogMessage(QueueOf(pMainDlg), Text, Level, false, Message);
}

void CProjectSyncActions::Refuse(const CScanFolder& Folder, const std::string& Filename) {
    CString text;
    text.Format(L"%s: '%s\\%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                Printable(Folder.Name).toWChar(), Printable(Filename).toWChar());
    Post(text, LoglevelError, MessageLog);
}

CSyncOutcome CProjectSyncActions::Download(const CScanFolder& Folder, const CSyncStep& Step,
                                           int Number) {
    return Route.ReceiveFile(Wide(Folder.Name), Wide(Step.File->Name),
                             FileTimes::FromTicks(Step.Time), Step.Size, Number)
               ? CSyncOutcome::Done
               : CSyncOutcome::Failed;
}

CSyncOutcome CProjectSyncActions::MakeFolder(const CScanFolder& Folder) {
    const CFolderResult made = Local.MakeFolder(Folder.Name);
    if (made == CFolderResult::Done) return CSyncOutcome::Done;
    if (made == CFolderResult::Refused) {
        CString text;
        text.Format(L"%s: '%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                    Printable(Folder.Name).toWChar());
        Post(text, LoglevelError, MessageLog);
        return CSyncOutcome::Refused;
    }
    CString text;
    text.Format(L"%s: %s\\%s (%s)", Language.Client_Common_UnableSetupFolder.toWChar(),
                Project.Rootpath.toWChar(), Printable(Folder.Name).toWChar(),
                CString::FromUtf8(std::strerror(errno)).toWChar());
    text.Replace(L"\\", L"/");
    Post(text, LoglevelError, MessageLog);
    return CSyncOutcome::Failed;
}

CSyncOutcome CProjectSyncActions::Upload(const CScanFolder& Folder, const CSyncStep& Step,
                                         int Number) {
    (void)Number;
    const long long size = Local.FileSize(Folder.Name, Step.File->Name);
    return Route.SendFile(Wide(Folder.Name), Wide(Step.File->Name),
                          FileTimes::FromTicks(Step.Time), size)
               ? CSyncOutcome::Done
               : CSyncOutcome::Failed;
}

CSyncOutcome CProjectSyncActions::DeleteOnServer(const CScanFolder& Folder, const CSyncStep& Step) {
    return Net.DeleteServerFile(Wide(Folder.Name), Wide(Step.File->Name)) ? CSyncOutcome::Done
                                                                          : CSyncOutcome::Failed;
}

CSyncOutcome CProjectSyncActions::DeleteLocal(const CScanFolder& Folder, const CSyncStep& Step) {
    const CFolderResult deleted = Local.DeleteFile(Folder.Name, Step.File->Name);
    if (deleted == CFolderResult::Refused) {
        Refuse(Folder, Step.File->Name);
        return CSyncOutcome::Refused;
    }
    if (deleted == CFolderResult::Failed) {
        CString text;
        text.Format(L"%s '%s' - %s: %s %s! (%s)", Language.Common_Project.toWChar(),
                    Project.Projectname.toWChar(), Language.Client_Common_DeletedLocalFile.toWChar(),
                    Shown(Folder, Step.File->Name).toWChar(), Language.Common_Failed.toWChar(),
                    CString::FromUtf8(std::strerror(errno)).toWChar());
        Post(text, LoglevelError, MessageLog);
        return CSyncOutcome::Done;  // decided again next cycle
    }
    Local.RemoveEmptied(Folder.Name);
    CString text;
    text.Format(L"%s '%s' - %s: %s", Language.Common_Project.toWChar(),
                Project.Projectname.toWChar(), Language.Client_Common_DeletedLocalFile.toWChar(),
                Shown(Folder, Step.File->Name).toWChar());
    Post(text, LoglevelInfo, MessageLogDeletedLocalFile);
    Post(text, LoglevelInfo, MessageLog);
    return CSyncOutcome::Done;
}

void CProjectSyncActions::Report(const CScanFolder& Folder, const CSyncStep& Step) {
    if (Step.Action == CSyncAction::Refused) {
        Refuse(Folder, Step.File->Name);
        return;
    }
    if (Step.Action != CSyncAction::NoWriteAccess) return;  // unreadable: reported on loading
    CString text;
    text.Format(L"%s: %s", Language.Client_Common_NoWriteAccess.toWChar(),
                Shown(Folder, Step.File->Name).toWChar());
    Post(text, LoglevelWarning, MessageLog);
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

void CProjectSyncActions::WaitForTransfers() { Route.WaitForSlots(); }

bool CProjectSyncActions::Connected() {
    CSocketClass* socket = Net.GetSocket();
    return socket != nullptr && socket->HoleConnected();
}

bool CProjectSyncActions::Terminating() { return TerminateApp; }

bool CProjectSyncActions::Killed() { return Config.KillSync; }
