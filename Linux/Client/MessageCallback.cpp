/*
 * Dispatches the main queue's messages by id and casts each payload to the type that id stands
 * for. Log and error records are owned by their message and deleted here, while project pointers
 * are only borrowed from the configuration's list. InstallFailedSendRelease covers the records
 * that never reach the dispatcher.
 */
#include "Linux/Client/MessageCallback.h"

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CProject.h"
#include "Common_Linux/CMessageQueue.h"
#include "Linux/Client/CLogSink.h"
#include "Linux/Client/SaveUserpassword.h"

namespace {

const CString& SeverityWord(int level) {
    // Static because the function returns a reference, which must outlive the call.
    static const CString none;
    switch (level) {
        case LoglevelInfo: return Language.Common_LogstateInfo;
        case LoglevelWarning: return Language.Common_LogstateWarning;
        case LoglevelError: return Language.Common_LogstateError;
        default: return none;
    }
}

}  // namespace

CString FormatLogLine(const CLogData& data) {
    CString line;
    line.Format(L"%s: %s", SeverityWord(data.LogLevel).toWChar(), data.Text.toWChar());
    return line;
}

void AddLogMessage(CLogData* pData) {
    // A lower level is more severe: with Warning (1) configured, Error (0) and Warning pass and
    // Info (2) is dropped unless the record has LogOnAllLevels set.
    if (pData->LogLevel <= Config.LogLevel || pData->LogOnAllLevels)
        CLogSink::Write(FormatLogLine(*pData).ToUtf8());  // long lines are written whole
    // Runs for filtered records too, so pData must not be used after the call.
    delete pData;
}

void OnMessageUserPasswordChanged(CProject* pProject) {
    SaveUserpassword(Config.ConfigPath, pProject->XMLProjectname, pProject->PasswordNew);
    // The new password counts from now on, whether or not the file took it.
    pProject->Userpassword = pProject->PasswordNew;
}

void MessageCallback(void* pData) {
    const auto* message = static_cast<StructMessageQueue*>(pData);
    void* payload = message->pData;
    switch (message->MessageID) {
        case MessageLog:
        case MessageLogDeletedLocalFile:
            AddLogMessage(static_cast<CLogData*>(payload));
            break;
        case MessageReInitSocket:
            OnMessageReInitSocket(static_cast<CProject*>(payload));
            break;
        case MessageUserPasswordChanged:
            OnMessageUserPasswordChanged(static_cast<CProject*>(payload));
            break;
        case MessageFilesReceived:
        // Nothing is shown for these two; the record only has to be freed.
        case MessageErrorNotice:
            delete static_cast<CErrorData*>(payload);
            break;
        case MessageCreateNewDataTransfer:
            OnMessageCreateNewDataTransfer(static_cast<CTransferFileDataIndex*>(payload));
            break;
        default:
            break;
    }
}

void InstallFailedSendRelease() {
    // The ids and casts must match the payload types in MessageCallback. The two messages that
    // carry a CProject are left out because the project list still owns it.
    CMessageQueue::SetFailedSendRelease([](void* p, unsigned long id) {
        if (id == MessageFilesReceived || id == MessageErrorNotice)
            delete static_cast<CErrorData*>(p);
        else if (id == MessageLog || id == MessageLogDeletedLocalFile)
            delete static_cast<CLogData*>(p);
        else if (id == MessageCreateNewDataTransfer)
            delete static_cast<CTransferFileDataIndex*>(p);
    });
}
