// Key exchange, login and logout of a protocol object.
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/CLoginPayload.h"
#include "Common/CSecureRandom.h"
#include "Common/CSessionKey.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

namespace {

// Bounds of the pause after a login that did not succeed; ExecuteLogin divides them by 1000 and
// draws whole seconds.
constexpr unsigned int FailedLoginPauseMin = 10000;  // ms
constexpr unsigned int FailedLoginPauseMax = 20000;

}  // namespace

// Makes a single attempt and leaves repeating it to the caller. The address is refreshed after any
// failure, even one that had nothing to do with the address. TotalHash is changed only on success.
bool CNetzwerkHandling::Login(const CLoginRequest& Request, CConnectionRole Role,
                              CString& TotalHash, CProject* pProject) {
    if (ExecuteLogin(Request, Role, TotalHash, pProject)) return true;
    // A server behind a changing address is found again on the next try.
    UpdateServerIP();
    return false;
}

// The steps build on each other: connect, session key, login, external address. Once the connect
// has been tried, every failure goes through LoginFailureEnding, which closes the socket and
// resets the state.
bool CNetzwerkHandling::ExecuteLogin(const CLoginRequest& Request, CConnectionRole Role,
                                     CString& TotalHash, CProject* pProject) {
    // Kept in members because the login request, the log lines and the later Logout read them from
    // there.
    Projectname = Request.Projectname;
    XMLProjectname = Request.XMLProjectname;
    Username = Request.Username;
    Userpassword = Request.Userpassword;
    ClientName = Request.ClientName;
    LoginRefusedBackupRunning = false;
    // Nothing has been opened yet, so this returns without a log line, a notice or any clean-up.
    // An empty XMLProjectname is accepted.
    if (Projectname.IsEmpty() || Username.IsEmpty() || Userpassword.IsEmpty() ||
        ClientName.IsEmpty())
        return false;

    if (!ConnectToServer(pSocket, pProject, Role)) {
        CString text;
        // ProjectLine logs while it builds the text, so it is called only when the line is wanted.
        // For a slot the text stays empty.
        if (!IsSlot(Role)) {
            text = ProjectLine(Language.Client_Common_UnableConnectServer);
            if (!ConnectFailure.IsEmpty()) PostLog(ConnectFailure, LoglevelWarning);
        }
        LoginFailureEnding(text, pProject, Role);
        return false;
    }
    // Must be set before the next steps: GetSessionKey, Login and ClientGetExternalIP all give up
    // while it is false.
    IsConnected = true;
    if (!GetSessionKey(Role)) {
        CString text;
        // A refusal because of a running backup has its own handling in GetSessionKey; the empty
        // text keeps a general failure line and notice from following it.
        if (!LoginRefusedBackupRunning) text = ProjectLine(Language.Client_Common_UnableGetSessionKey);
        LoginFailureEnding(text, pProject, Role);
        return false;
    }
    // Reset just before the login, so that the flags tell of this login's refusal and not of an
    // earlier one.
    LoginRefusedParallelSync = false;
    LoginRefusedNoNoreClients = false;
    CString serverHash;
    if (Login(serverHash, Role)) {
        // Emptied first, so that a failed query does not leave the address of an earlier login.
        // The query's result is ignored because the login is valid without it. It needs LoggedIn,
        // which the inner Login has already set.
        RunState.Route.NewServerIP.Empty();
        ClientGetExternalIP();
        TotalHash = serverHash;
        LoggedIn = true;
        return true;
    }
    CString text;
    // Both of these refusals were already logged with their own reason, so the general line is
    // left out.
    if (!LoginRefusedParallelSync && !LoginRefusedNoNoreClients && !IsSlot(Role))
        text = ProjectLine(Language.Network_UnableLogin);
    LoginFailureEnding(text, pProject, Role);
    // 10000 and 20000 become 10 and 20; a drawn 13 gives 13000 ms. The connection is already
    // closed by then. A failed connect or key exchange returns without this pause.
    Env.Timing().FailedLoginPause(static_cast<int>(
        CSecureRandom::Between(FailedLoginPauseMin / 1000, FailedLoginPauseMax / 1000) * 1000));
    return false;
}

// "<entry>: Project '<name>'", logged as a warning.
CString CNetzwerkHandling::ProjectLine(const CString& Entry) const {
    CString text;
    text.Format(L"%s: %s '%s'", Entry.toWChar(), Language.Common_Project.toWChar(),
                Projectname.toWChar());
    // The line is logged here, so callers use the returned text only for the notice and do not log
    // it again.
    PostLog(text, LoglevelWarning);
    return text;
}

// Text is the log line the failed step wrote (empty when it wrote none).
void CNetzwerkHandling::LoginFailureEnding(const CString& Text, CProject* pProject,
                                           CConnectionRole Role) {
    if (!Text.IsEmpty() && !IsSlot(Role)) PostErrorNotice(Text, LoginErrorShowed);
    CSocketClass* socket = pSocket;
    if (socket != nullptr) socket->Close();
    // A slot closes its own socket but leaves the project's Ready flag and the project's socket
    // alone.
    if (!IsSlot(Role) && pProject != nullptr) pProject->Ready = false;
    IsConnected = false;
    LoggedIn = false;
    // Comes last, so the old socket is closed and the state reset before a replacement is
    // requested.
    if (!IsSlot(Role)) PostReInitSocket(pProject);
}

// On success SessionKey is set, which Login needs to build its request. On failure SessionKey is
// not touched.
bool CNetzwerkHandling::GetSessionKey(CConnectionRole Role) {
    if (!IsConnected) return false;
    LoginRefusedBackupRunning = false;
    std::uint8_t secret[CSessionKey::KeyLength];
    // The secret is new for each call. It goes into the request and is needed again to read the
    // answer, so it must stay unchanged until ReadAnswerBlock is done.
    CSecureRandom::Fill(secret, sizeof secret);
    unsigned int length = static_cast<unsigned int>(CSessionKey::BuildRequest(TXBuffer, GlobalKey, secret));
    unsigned int received = 0;
    bool result = false;
    if (TXHandler(pSocket, L"GetSessionKey", PacketCommand::GetSessionKey, length,
                  CSessionKey::AnswerLength, received, ExchangeTimeOut, true, true)) {
        const std::uint8_t* block = RXBuffer + CPacketFrame::HeaderLength;
        // The length byte is checked before the block is used. The backup refusal arrives in the
        // same place and with the same length as a key, so it must be recognised before the block
        // is read as one.
        if (RXBuffer[3] != CSessionKey::KeyLength) {
            PostLog(Language.Network_GetSessionkeyFailed, LoglevelWarning);
        } else if (CSessionKey::IsBackupRefusal(block)) {
            LoginRefusedBackupRunning = true;
            if (!IsSlot(Role))
                PostLog(Language.Client_Common_ConnectionRefusedBackup, LoglevelInfo);
        } else {
            CSessionKey::ReadAnswerBlock(secret, block, SessionKey);
            result = true;
        }
    }
    // Every path that filled the secret passes here and overwrites it; an early return added above
    // would skip this.
    CSecureRandom::Fill(secret, sizeof secret);
    return result;
}

bool CNetzwerkHandling::Login(CString& TotalHash, CConnectionRole Role) {
    if (!IsConnected) return false;
    TotalHash.Empty();
    CLoginData data{Username, Userpassword, Projectname, ClientName, IsSlot(Role)};
    unsigned int length = static_cast<unsigned int>(CLoginPayload::BuildRequest(TXBuffer, data, SessionKey));
    // The password in data serves only to build the request, so it is emptied before the exchange
    // starts.
    data.Userpassword.Empty();
    unsigned int received = 0;
    // A length of 0 means the request could not be built, and nothing is sent.
    if (length == 0 || !TXHandler(pSocket, L"Login", PacketCommand::Login, length,
                                  CLoginPayload::AnswerLength, received, ExchangeTimeOut, true,
                                  true))
        return false;
    std::uint8_t status = 0;
    CString hash;
    // An answer that cannot be read counts as status 0, whatever ReadAnswer may have stored before
    // it failed.
    if (!CLoginPayload::ReadAnswer(RXBuffer, received, status, hash)) status = 0;
    switch (status) {
        case CLoginPayload::StatusAccepted: {
            LoggedIn = true;
            TotalHash = hash;
            if (!IsSlot(Role)) {
                CString text;
                text.Format(L"%s '%s'", Language.Network_LoggedInProject.toWChar(),
                            Projectname.toWChar());
                PostLog(text, LoglevelInfo);
            }
            LoginErrorShowed = false;
            return true;
        }
        case CLoginPayload::StatusParallelSync:
            // The flag makes ExecuteLogin leave out its general line, and GetRefusedParallelSync
            // passes it on to the caller.
            LoginRefusedParallelSync = true;
            LogProjectRefusal(Language.Error_LoginRefusedParallelSync, LoglevelInfo);
            return false;
        case CLoginPayload::StatusNoMoreClients:
            LoginRefusedNoNoreClients = true;
            LogProjectRefusal(Language.Error_LoginRefusedNoMoreClients, LoglevelWarning);
            return false;
        default:
            // No flag is set here, so for a project's own connection ExecuteLogin adds its general
            // line and a notice.
            LogProjectRefusal(Language.Common_Failed, LoglevelWarning);
            return false;
    }
}

// "Project '<name>' <entry>!"
void CNetzwerkHandling::LogProjectRefusal(const CString& Entry, int Level) const {
    CString text;
    text.Format(L"%s '%s' %s!", Language.Common_Project.toWChar(), Projectname.toWChar(),
                Entry.toWChar());
    PostLog(text, Level);
}

// The server's answer decides only what is logged. Whether it agrees, refuses or stays silent, the
// connection is closed and the state reset.
void CNetzwerkHandling::Logout(CProject* pProject, CConnectionRole Role) {
    if (!IsConnected) return;
    unsigned int length = static_cast<unsigned int>(
        CPacketFrame::BuildShort(TXBuffer, PacketCommand::Logout, 0xCC, 0x33));
    unsigned int received = 0;
    // RaiseWarning is false, so a server that no longer answers does not cause a warning while the
    // client is leaving.
    if (TXHandler(pSocket, L"Logout", PacketCommand::Logout, length,
                  CPacketFrame::StatusAnswerLength, received, ExchangeTimeOut, true, false)) {
        CString text;
        if (CPacketFrame::HasStatus(RXBuffer, received, PacketStatus::Ok)) {
            LoggedIn = false;
            LogoutErrorShowed = false;
            if (!IsSlot(Role)) {
                text.Format(L"%s '%s'", Language.Network_LoggedOutProject.toWChar(),
                            Projectname.toWChar());
                PostLog(text, LoglevelInfo);
            }
        } else {
            // No blank before the quote: the line reads as the product's.
            text.Format(L"%s: %s'%s'", Language.Client_Common_LogoutFailed.toWChar(),
                        Language.Common_Project.toWChar(), Projectname.toWChar());
            // Unlike a successful logout, a refused one is reported for slots too.
            PostLog(text, LoglevelWarning);
            PostErrorNotice(text, LogoutErrorShowed);
        }
    }
    CSocketClass* socket = pSocket;
    if (socket != nullptr) socket->Close();
    if (!IsSlot(Role) && pProject != nullptr) pProject->Ready = false;
    IsConnected = false;
    LoggedIn = false;
    if (!IsSlot(Role)) PostReInitSocket(pProject);
    // Overwritten only after the logout exchange; the next session gets its key from
    // GetSessionKey.
    CSecureRandom::Fill(SessionKey, sizeof SessionKey);
}
