// One project file from the server into the project folder: the names are
// checked, the file is prepared, pulled over the connection straight into
// a staged file of its folder, checked against the MD5 text the server
// announced and installed atomically.
#include <unistd.h>

#include <cerrno>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CDownloadExchange.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common/Client/ClientGlobals.h"

namespace {

// Control characters of a name from the server are shown as "?", so the
// refusal stays one line.
CString Printable(CString Text) {
    std::wstring text = Text.toString();
    for (wchar_t& c : text) {
        if (c < 0x20 || c == 0x7F) c = L'?';
    }
    return CString(text);
}

}  // namespace

bool CDownloadExchange::ReceiveFile(const CString& Foldername, const CString& Filename,
                                    long long Filesize, _FILETIME WriteTime, int SlotIndex,
                                    bool QuickTransfer, const CInstallCheck& Check) {
    TransferSlot = SlotIndex;
    Hold(CHoldReason::None);
    CProjectTarget target;
    if (Filesize < 0 || !CheckTarget(target, Foldername, Filename, Check)) return false;
    // Over the connection the file is written where it will stand, in an
    // unnamed file of the target's folder: no other disc space, no copy.
    const int staged = QuickTransfer ? -1 : target.Stage();
    if (!QuickTransfer && staged < 0)
        return Hold(errno == ENOSPC || errno == EDQUOT ? CHoldReason::DiscFull : CHoldReason::None);
    if (!PrepareReceiveFile(Foldername, Filename, QuickTransfer)) return false;
    CString text;
    text.Format(L"%s: %s\\%s", Language.Client_Common_PrepareDoneFile.toWChar(),
                Foldername.toWChar(), Filename.toWChar());
    text.Replace(L"\\", L"/");
    Link.PostLog(text, LoglevelInfo);

    bool result = false;
    const bool received = QuickTransfer ? ReceiveFileDone(Filename, Filesize)
                                        : ReceiveStaged(staged, Filename, Filesize);
    if (received && !TerminateApp) {
        if (ReceivedFileHash == TXFileHash) {
            result = InstallReceived(target, QuickTransfer, Foldername, Filename, WriteTime, Check);
        } else {
            Link.PostLog(Language.Error_FileRXHashFail, LoglevelInfo);
        }
    }
    RemoveTransferFiles(Filename);
    return result;
}

// Refuses, with one Error line, names that could lead outside the root or
// folders that pass through a link. For a synchronisation the scan saw the
// way open: a way that no longer opens holds the file back.
bool CDownloadExchange::CheckTarget(CProjectTarget& Target, const CString& Foldername,
                                    const CString& Filename, const CInstallCheck& Check) {
    if (Target.Open(CServerConnection::Utf8Path(Link.Identity().ProjectRootpath), Foldername,
                    Filename))
        return true;
    if (Check.Local != CInstallCheck::Expect::Anything && Target.Refusal().IsEmpty())
        return Hold(CHoldReason::Changed);
    CString text;
    if (!Target.Refusal().IsEmpty() || errno == ELOOP || errno == ENOTDIR) {
        CString name = Foldername;
        name += L"\\";
        name += Filename;
        text.Format(L"%s: '%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                    Printable(name).toWChar());
    } else {
        text.Format(L"%s: %s\\%s", Language.Client_Common_UnableSetupFolder.toWChar(),
                    Link.Identity().ProjectRootpath.toWChar(), Printable(Foldername).toWChar());
        text.Replace(L"\\", L"/");
    }
    Link.PostLog(text, LoglevelError);
    return false;
}

// The received file into Target: the file staged there, or (Quick) the
// transfer file.
bool CDownloadExchange::InstallReceived(CProjectTarget& Target, bool Quick,
                                        const CString& Foldername, const CString& Filename,
                                        _FILETIME WriteTime, const CInstallCheck& Check) {
    // Opened again: the folders may have changed while the file travelled,
    // and a folder that is not the one the file was staged in any more
    // holds the file back.
    CProjectTarget now;
    if (!now.Open(CServerConnection::Utf8Path(Link.Identity().ProjectRootpath), Foldername,
                  Filename) ||
        !now.SameFolder(Target))
        return Hold(Check.Local != CInstallCheck::Expect::Anything ? CHoldReason::Changed
                                                                    : CHoldReason::None);
    CInstallOutcome outcome;
    const bool installed =
        Quick ? Target.Install(CServerConnection::Utf8Path(TransferFilePath(Filename)),
                               Link.Identity().LinuxUserID, Link.Identity().LinuxGroupID, WriteTime,
                               Check, outcome)
              : Target.InstallStaged(Link.Identity().LinuxUserID, Link.Identity().LinuxGroupID,
                                     WriteTime, Check, outcome);
    if (!outcome.CopyName.empty()) LogConflictCopy(Foldername, Filename, outcome.CopyName);
    if (!installed) return Hold(outcome.Hold);
    CString text;
    text.Format(L"%s '%s', %s '%s\\%s' %s", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(), Language.Network_FileReceived.toWChar(),
                Foldername.toWChar(), Filename.toWChar(), Language.Common_Success.toWChar());
    text.Replace(L"\\", L"/");
    Link.PostLog(text, LoglevelInfo);
    if (Link.MessageQueue() != nullptr) {
        auto* notice = new CErrorData;
        notice->ErrorText = Language.Client_Common_NewUpdatedFiles;
        PostMessage(Link.MessageQueue(), MessageFilesReceived, notice, nullptr);
    }
    return true;
}

// "<message>: folder/file -> folder/copy", the one line of a conflict copy.
void CDownloadExchange::LogConflictCopy(const CString& Foldername, const CString& Filename,
                                        const std::string& CopyName) {
    CString text;
    text.Format(L"%s: %s\\%s -> %s\\%s", Language.Client_Common_ConflictCopy.toWChar(),
                Printable(Foldername).toWChar(), Printable(Filename).toWChar(),
                Printable(Foldername).toWChar(), Printable(CString::FromUtf8(CopyName)).toWChar());
    Link.PostLog(CServerConnection::Slashes(text), LoglevelWarning);
}

// Also the transfer file of a failed download: nothing of it is kept.
void CDownloadExchange::RemoveTransferFiles(const CString& Filename) {
    ::unlink(CServerConnection::Utf8Path(TransferFilePath(Filename)).c_str());
}
