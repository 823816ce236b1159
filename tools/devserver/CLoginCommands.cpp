/*
 * Takes a connection from the key exchange to a logged-in session. GetSessionKey has to succeed
 * first, since Login reads its request with the session key and refuses while Keyed is false. Both
 * start with EndLogin, so neither builds on an earlier login. Login sets LoggedIn last, after the
 * total hash is there; the project index and user name it stores are what the later command
 * handlers work from.
 */
#include "tools/devserver/CLoginCommands.h"

#include <cstring>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/CSessionKey.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevSession.h"

namespace {

// One status for a missing key, an unreadable request, a wrong user or password, a project not
// allowed and a missing hash, so the client cannot tell these apart.
constexpr std::uint8_t LoginFailed = 0x00;

// Refusals leave TotalHash empty; only an accepted login passes one.
void LoginAnswer(CCommandContext& Context, std::uint8_t Status,
                 const CString& TotalHash = CString()) {
    std::uint8_t frame[CLoginPayload::AnswerLength];
    Context.Answer.Append(frame, CLoginPayload::BuildAnswer(frame, Status, TotalHash));
}

// The user exists, the password is right and the project is the user's.
unsigned int CheckCredentials(CDevServerState& Server, const CLoginData& Data) {
    const CDevServerConfig& Settings = Server.Settings();
    const CDevUser* user = Settings.FindUser(Data.Username);
    if (!user || !Server.CheckPassword(*user, Data.Userpassword) ||
        !user->MayUse(Data.Projectname))
        return 0;
    // Indexes count from 1, which leaves 0 free to mean refused; Login subtracts 1 before it
    // indexes Projects.
    return Settings.FindProject(Data.Projectname);
}

// Asked only once the credentials have passed, so a wrong password uses up no rule. If both rules
// are due, the first login gets the parallel refusal and leaves the other rule for the next one.
std::uint8_t RefusalDue(CCommandContext& Context) {
    CFaultPlan& faults = Context.Server.Faults();
    if (faults.Take(PacketCommand::Login, CFaultKind::RefuseParallelSync))
        return CLoginPayload::StatusParallelSync;
    if (faults.Take(PacketCommand::Login, CFaultKind::RefuseNoMoreClients))
        return CLoginPayload::StatusNoMoreClients;
    return 0;
}

}  // namespace

void CLoginCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::GetSessionKey, GetSessionKey, false);
    Table.Add(PacketCommand::Login, Login, false);
}

void CLoginCommands::GetSessionKey(CCommandContext& Context) {
    Context.Session.EndLogin();
    CSessionState& state = Context.State;
    // Cleared before the request is parsed, so after a failed exchange no login is possible until
    // a new one succeeds.
    state.Keyed = false;
    std::uint8_t secret[CSessionKey::KeyLength];
    if (!CSessionKey::ParseRequest(Context.Frame, Context.Length,
                                   Context.Server.Settings().GlobalKey, secret)) {
        Context.Answer.Status(PacketCommand::GetSessionKey, PacketStatus::Failed);
        return;
    }
    std::uint8_t block[CSessionKey::KeyLength] = {};
    // When the fault strikes, the block stays zero and Keyed stays false: the client gets an
    // answer of the usual form, but a login after it is refused.
    if (!Context.Server.Faults().Take(PacketCommand::GetSessionKey, CFaultKind::BackupRunning)) {
        CSecureRandom::Fill(state.SessionKey, sizeof state.SessionKey);
        CSessionKey::BuildAnswerBlock(secret, state.SessionKey, block);
        state.Keyed = true;
    }
    std::uint8_t frame[CSessionKey::AnswerLength];
    Context.Answer.Append(frame, CSessionKey::BuildAnswer(frame, block));
}

void CLoginCommands::Login(CCommandContext& Context) {
    Context.Session.EndLogin();
    CSessionState& state = Context.State;
    CLoginData data;
    if (!state.Keyed ||
        !CLoginPayload::ParseRequest(Context.Frame, Context.Length, state.SessionKey, data))
        return LoginAnswer(Context, LoginFailed);
    const unsigned int index = CheckCredentials(Context.Server, data);
    if (index == 0) return LoginAnswer(Context, LoginFailed);
    if (const std::uint8_t refusal = RefusalDue(Context)) return LoginAnswer(Context, refusal);
    // An extra connection of a running synchronisation makes no claim and leaves HoldsProject
    // alone, as the claim belongs to the connection that made it.
    if (!data.OverwriteSyncRunning) {
        if (!Context.Server.ClaimProject(data.Projectname))
            return LoginAnswer(Context, CLoginPayload::StatusParallelSync);
        state.HoldsProject = true;
    }
    state.Projectname = data.Projectname;
    state.Username = data.Username;
    state.ProjectIndex = index;
    state.OverwriteSyncRunning = data.OverwriteSyncRunning;
    const CDevProject& project = Context.Server.Settings().Projects[index - 1];
    const CString hash = Context.Server.Scans().TotalHash(project, index, data.Username);
    // The project may already be claimed and the session filled in at this point, so the login is
    // ended again before the failure is answered.
    if (hash.IsEmpty()) {
        Context.Session.EndLogin();
        return LoginAnswer(Context, LoginFailed);
    }
    state.LoggedIn = true;
    LoginAnswer(Context, CLoginPayload::StatusAccepted, hash);
}
