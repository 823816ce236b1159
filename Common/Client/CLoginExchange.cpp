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
#include "Common/Client/CLoginExchange.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

namespace {

// The pause is drawn in whole seconds between these bounds: a draw of 13 gives 13000 ms.
constexpr unsigned int FailedLoginPauseMin = 10000;  // ms
constexpr unsigned int FailedLoginPauseMax = 20000;

}  // namespace

bool CLoginExchange::Login(const CLoginRequest& Request, CConnectionRole Role, CString& TotalHash,
                           CProject* pProject) {
    if (ExecuteLogin(Request, Role, TotalHash, pProject)) return true;
    // A server behind a changing address is found again on the next try.
    UpdateServerIP();
    return false;
}

// Runs the steps in their fixed order: connect, session key, login. Each step needs the one
// before, and a failure in any of them goes through LoginFailureEnding, which closes the
// connection. TotalHash is written only on success, so a failed attempt leaves the caller's value
// as it was.
bool CLoginExchange::ExecuteLogin(const CLoginRequest& Request, CConnectionRole Role,
                                  CString& TotalHash, CProject* pProject) {
    CProjectIdentity& identity = Link.Identity();
    identity.Projectname = Request.Projectname;
    identity.XMLProjectname = Request.XMLProjectname;
    identity.Username = Request.Username;
    identity.Userpassword = Request.Userpassword;
    identity.ClientName = Request.ClientName;
    // Cleared before the first return, so a refusal from an earlier attempt is not taken for one
    // of this attempt.
    LoginRefusedBackupRunning = false;
    if (identity.Projectname.IsEmpty() || identity.Username.IsEmpty() ||
        identity.Userpassword.IsEmpty() || identity.ClientName.IsEmpty())
        return false;

    if (!ConnectToServer(Link.GetSocket(), pProject, Role)) {
        CString text;
        // A slot fails quietly here: its text stays empty, and LoginFailureEnding then only
        // disconnects.
        if (!IsSlot(Role)) {
            text = ProjectLine(Language.Client_Common_UnableConnectServer);
            if (!ConnectFailure.IsEmpty()) Link.PostLog(ConnectFailure, LoglevelWarning);
        }
        LoginFailureEnding(text, pProject, Role);
        return false;
    }
    // Must come before the next steps: GetSessionKey and Login give up at once on a link that is
    // not marked connected.
    Link.SetConnected(true);
    if (!GetSessionKey(Role)) {
        CString text;
        // GetSessionKey has already dealt with a backup refusal, so the empty text prevents a
        // second line and an error notice.
        if (!LoginRefusedBackupRunning)
            text = ProjectLine(Language.Client_Common_UnableGetSessionKey);
        LoginFailureEnding(text, pProject, Role);
        return false;
    }
    // Login sets one of these when the server names that refusal; cleared first, they speak for
    // this attempt alone when they are tested below.
    LoginRefusedParallelSync = false;
    LoginRefusedNoNoreClients = false;
    CString serverHash;
    if (Login(serverHash, Role)) {
        RunState.Route.NewServerIP.Empty();
        ClientGetExternalIP();
        TotalHash = serverHash;
        Link.SetLoggedIn(true);
        return true;
    }
    CString text;
    // The two named refusals were logged by Login and raise no error notice. Any other failure,
    // such as a missing answer, gets its line and notice here.
    if (!LoginRefusedParallelSync && !LoginRefusedNoNoreClients && !IsSlot(Role))
        text = ProjectLine(Language.Network_UnableLogin);
    LoginFailureEnding(text, pProject, Role);
    // Comes after the disconnect, so no connection is held open during the pause. Only a failed
    // login step gets here; a failed connect or key exchange returns earlier.
    Link.Env().Timing().FailedLoginPause(static_cast<int>(
        CSecureRandom::Between(FailedLoginPauseMin / 1000, FailedLoginPauseMax / 1000) * 1000));
    return false;
}

// "<entry>: Project '<name>'", logged as a warning.
CString CLoginExchange::ProjectLine(const CString& Entry) const {
    CString text;
    text.Format(L"%s: %s '%s'", Entry.toWChar(), Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar());
    // Logged here and also returned, so the caller can pass the same text on as the error notice.
    Link.PostLog(text, LoglevelWarning);
    return text;
}

// Text is the log line the failed step wrote (empty when it wrote none).
void CLoginExchange::LoginFailureEnding(const CString& Text, CProject* pProject,
                                        CConnectionRole Role) {
    if (!Text.IsEmpty() && !IsSlot(Role)) Link.PostErrorNotice(Text, LoginErrorShowed);
    Disconnect(pProject, Role);
}

// Closes the socket; a project's connection is marked not ready and its
// socket is replaced by the main thread.
void CLoginExchange::Disconnect(CProject* pProject, CConnectionRole Role) {
    CSocketClass* socket = Link.GetSocket();
    if (socket != nullptr) socket->Close();
    // Cleared before the message is posted, so the project is already marked not ready when the
    // main thread handles the socket. A slot leaves both the project and its socket object alone.
    if (!IsSlot(Role) && pProject != nullptr) pProject->Ready = false;
    Link.SetConnected(false);
    Link.SetLoggedIn(false);
    if (!IsSlot(Role)) Link.PostReInitSocket(pProject);
}

// Agrees on the session key: a fresh random secret goes out in a request built with the global
// key, and the same secret is then needed to read the key from the answer. The key lands in
// Link.SessionKey(), where Login uses it. False means that no new key was stored.
bool CLoginExchange::GetSessionKey(CConnectionRole Role) {
    if (!Link.Connected()) return false;
    LoginRefusedBackupRunning = false;
    std::uint8_t secret[CSessionKey::KeyLength];
    CSecureRandom::Fill(secret, sizeof secret);
    unsigned int length = static_cast<unsigned int>(
        CSessionKey::BuildRequest(Link.TX(), Link.GetGlobalKey(), secret));
    unsigned int received = 0;
    bool result = false;
    if (Link.TXHandler(Link.GetSocket(), L"GetSessionKey", PacketCommand::GetSessionKey, length,
                       CSessionKey::AnswerLength, received, CServerConnection::ExchangeTimeOut,
                       true, true)) {
        const std::uint8_t* block = Link.RX() + CPacketFrame::HeaderLength;
        if (Link.RX()[3] != CSessionKey::KeyLength) {
            // The length byte is checked before the block behind it is looked at.
            Link.PostLog(Language.Network_GetSessionkeyFailed, LoglevelWarning);
        } else if (CSessionKey::IsBackupRefusal(block)) {
            // A refusal arrives in the same block as a key would, so it has to be recognised
            // before the block is read as one.
            LoginRefusedBackupRunning = true;
            if (!IsSlot(Role))
                Link.PostLog(Language.Client_Common_ConnectionRefusedBackup, LoglevelInfo);
        } else {
            CSessionKey::ReadAnswerBlock(secret, block, Link.SessionKey());
            result = true;
        }
    }
    // Every path that made the secret passes here, so it is overwritten on failure as well.
    CSecureRandom::Fill(secret, sizeof secret);
    return result;
}

// Sends the credentials in a request built with the session key, so GetSessionKey must have
// succeeded first. TotalHash is emptied at the start and filled only when the server accepts.
bool CLoginExchange::Login(CString& TotalHash, CConnectionRole Role) {
    if (!Link.Connected()) return false;
    TotalHash.Empty();
    const CProjectIdentity& identity = Link.Identity();
    CLoginData data{identity.Username, identity.Userpassword, identity.Projectname,
                    identity.ClientName, IsSlot(Role)};
    unsigned int length =
        static_cast<unsigned int>(CLoginPayload::BuildRequest(Link.TX(), data, Link.SessionKey()));
    // The request is built, so this copy of the password is dropped before the wait for the
    // answer; the identity keeps its own.
    data.Userpassword.Empty();
    unsigned int received = 0;
    // A length of 0 means there is no request to send. Neither failure is logged here;
    // ExecuteLogin writes the line for a connection that is not a slot.
    if (length == 0 || !Link.TXHandler(Link.GetSocket(), L"Login", PacketCommand::Login, length,
                                       CLoginPayload::AnswerLength, received,
                                       CServerConnection::ExchangeTimeOut, true, true))
        return false;
    std::uint8_t status = 0;
    CString hash;
    // Whatever ReadAnswer may have stored before it failed is discarded.
    if (!CLoginPayload::ReadAnswer(Link.RX(), received, status, hash)) status = 0;
    switch (status) {
        case CLoginPayload::StatusAccepted: {
            Link.SetLoggedIn(true);
            TotalHash = hash;
            // A slot logs in without a line, but the refusals below are logged for slots too.
            if (!IsSlot(Role)) {
                CString text;
                text.Format(L"%s '%s'", Language.Network_LoggedInProject.toWChar(),
                            Link.Identity().Projectname.toWChar());
                Link.PostLog(text, LoglevelInfo);
            }
            LoginErrorShowed = false;
            return true;
        }
        case CLoginPayload::StatusParallelSync:
            LoginRefusedParallelSync = true;
            LogProjectRefusal(Language.Error_LoginRefusedParallelSync, LoglevelInfo);
            return false;
        case CLoginPayload::StatusNoMoreClients:
            LoginRefusedNoNoreClients = true;
            LogProjectRefusal(Language.Error_LoginRefusedNoMoreClients, LoglevelWarning);
            return false;
        default:
            LogProjectRefusal(Language.Common_Failed, LoglevelWarning);
            return false;
    }
}

// "Project '<name>' <entry>!"
void CLoginExchange::LogProjectRefusal(const CString& Entry, int Level) const {
    CString text;
    text.Format(L"%s '%s' %s!", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(), Entry.toWChar());
    Link.PostLog(text, Level);
}

// Once connected, this ends in a disconnect whatever the server answers, or if it does not answer
// at all. Without a connection nothing happens, so a second call does no harm.
void CLoginExchange::Logout(CProject* pProject, CConnectionRole Role) {
    if (!Link.Connected()) return;
    unsigned int length = static_cast<unsigned int>(
        CPacketFrame::BuildShort(Link.TX(), PacketCommand::Logout, 0xCC, 0x33));
    unsigned int received = 0;
    if (Link.TXHandler(Link.GetSocket(), L"Logout", PacketCommand::Logout, length,
                       CPacketFrame::StatusAnswerLength, received,
                       CServerConnection::ExchangeTimeOut, true, false)) {
        CString text;
        if (CPacketFrame::HasStatus(Link.RX(), received, PacketStatus::Ok)) {
            Link.SetLoggedIn(false);
            LogoutErrorShowed = false;
            if (!IsSlot(Role)) {
                text.Format(L"%s '%s'", Language.Network_LoggedOutProject.toWChar(),
                            Link.Identity().Projectname.toWChar());
                Link.PostLog(text, LoglevelInfo);
            }
        } else {
            // No blank before the quote: the line reads as the product's.
            text.Format(L"%s: %s'%s'", Language.Client_Common_LogoutFailed.toWChar(),
                        Language.Common_Project.toWChar(), Link.Identity().Projectname.toWChar());
            Link.PostLog(text, LoglevelWarning);
            // Reached only when an answer came without the Ok status; a failed exchange goes
            // straight to the disconnect without a line from here.
            Link.PostErrorNotice(text, LogoutErrorShowed);
        }
    }
    Disconnect(pProject, Role);
    // Overwrites the old key with random bytes once the farewell is done with it; the next login
    // has to fetch a new one through GetSessionKey.
    CSecureRandom::Fill(Link.SessionKey(), CSessionKey::KeyLength);
}
