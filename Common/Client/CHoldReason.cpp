/*
 * Turns the reason a file was held back into a decision on its baselines, a short text and one log
 * line. PostHeldBack builds the line from the cleaned path that Shown returns and, for most
 * reasons, the text from HoldReasonText, then posts it to the dialog's queue. No state is kept
 * here.
 */
#include "Common/Client/CHoldReason.h"

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"

namespace {

// "folder/file" with control characters shown as "?", so a line stays one
// line whatever a name holds.
// A refused name keeps its backslashes: it is shown as the server sent it.
CString Shown(const CString& Foldername, const CString& Filename, bool Slashes = true) {
    std::wstring text = Foldername.toString() + L"\\" + Filename.toString();
    for (wchar_t& c : text) {
        // Folder "a\b" with file "c.txt" becomes "a/b/c.txt"; with Slashes false it stays
        // "a\b\c.txt".
        if (c == L'\\' && Slashes) c = L'/';
        if (c < 0x20 || c == 0x7F) c = L'?';
    }
    return CString(text);
}

}  // namespace

// A reason not named here gives false, so a new one that must keep its baselines has to be added.
bool KeepsBaselines(CHoldReason Reason) {
    return Reason == CHoldReason::Changed || Reason == CHoldReason::Standing ||
           Reason == CHoldReason::NoConflictCopy;
}

CString HoldReasonText(CHoldReason Reason) {
    // Without a default branch the compiler can warn when a new reason has no case. None and
    // Unreadable leave the switch and give an empty text.
    switch (Reason) {
        case CHoldReason::ReadOnly: return Language.Client_Common_NoWriteAccess;
        case CHoldReason::UnsafeName: return Language.Client_Common_UnsafeServerName;
        case CHoldReason::FolderInTheWay: return Language.Client_Common_HoldFolderInTheWay;
        case CHoldReason::FileInTheWay: return Language.Client_Common_HoldFileInTheWay;
        case CHoldReason::TooLong: return Language.Client_Common_HoldTooLong;
        case CHoldReason::DiscFull: return Language.Client_Common_HoldDiscFull;
        case CHoldReason::Changed: return Language.Client_Common_HoldChanged;
        case CHoldReason::Standing: return Language.Client_Common_HoldStanding;
        case CHoldReason::NoConflictCopy: return Language.Client_Common_HoldNoConflictCopy;
        case CHoldReason::None:
        case CHoldReason::Unreadable: break;
    }
    return CString();
}

void PostHeldBack(CMainDialog* Dialog, const CString& Foldername, const CString& Filename,
                  CHoldReason Reason) {
    // None has nothing to report, and an unreadable entry gets its line when the scan is loaded.
    if (Reason == CHoldReason::None || Reason == CHoldReason::Unreadable) return;
    CString text;
    if (Reason == CHoldReason::ReadOnly) {
        // The line a read-only folder has always given.
        text.Format(L"%s: %s", Language.Client_Common_NoWriteAccess.toWChar(),
                    Shown(Foldername, Filename).toWChar());
    } else if (Reason == CHoldReason::UnsafeName) {
        text.Format(L"%s: '%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                    Shown(Foldername, Filename, false).toWChar());
    } else {
        text.Format(L"%s: %s (%s)", Language.Client_Common_FileHeldBack.toWChar(),
                    Shown(Foldername, Filename).toWChar(), HoldReasonText(Reason).toWChar());
    }
    PostLogMessage(QueueOf(Dialog), text, LoglevelWarning);
}
