/*
 * Answers the setup tool's commands from the configured setup values and the server's setup state.
 * Register ties each command to its handler. Most answers are built by CSetupPayload and pass
 * through EncryptedAnswer; the two encrypted requests come in through DecryptedRequest and are
 * answered with a plain two-byte status. Only SetRaspiConfig changes anything: the configuration
 * it gets accepted is what GetFirstProject reports afterwards.
 */
#include "tools/devserver/CSetupCommands.h"

#include <cstring>
#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/CSetupPayload.h"
#include "Common/Crypto/CAES.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"

namespace {

// Both the payload a ping must carry and the answer to it. ConfigurationAccepted has the same
// bytes, so the two can be told apart only by the command they answer.
const std::uint8_t PingAnswer[2] = {0xCC, 0x33};
const std::uint8_t UpdateAccepted[2] = {0x55, 0x33};
const std::uint8_t ConfigurationAccepted[2] = {0xCC, 0x33};
const std::uint8_t SetupDoneAlready[2] = {0x55, 0x55};

const CDevSetupConfig& Setup(CCommandContext& Context) { return Context.Server.Settings().Setup; }
const CString& GlobalKey(CCommandContext& Context) { return Context.Server.Settings().GlobalKey; }

// Scrambles and encrypts Plain (byte 0 is left for the scramble byte) with
// the command key and answers it as the payload.
void EncryptedAnswer(CCommandContext& Context, const char* KeyTemplate, std::string Plain,
                     const CString& Key) {
    CAES aes;
    CCommandKey::Apply(aes, KeyTemplate, Key);
    // EncryptPayload works on a writable buffer, which is why Plain is taken by value: the
    // caller's text stays as it was.
    auto* plain = reinterpret_cast<std::uint8_t*>(&Plain[0]);
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedShort];
    const std::size_t e = CPacketFrame::EncryptPayload(aes, plain, Plain.size(), Plain.size(),
                                                       encrypted, sizeof encrypted);
    // A length of 0 means that nothing was encrypted. The client then gets the unencrypted Failed
    // status instead of an empty frame.
    if (e == 0) return Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
    Context.Answer.Frame(Context.Request.CommandID, encrypted, e);
}

// The request's encrypted payload, decrypted and unscrambled; empty when it
// is no whole number of blocks.
std::string DecryptedRequest(CCommandContext& Context, const char* KeyTemplate) {
    const CFrameView& request = Context.Request;
    // AES decrypts whole blocks of 16 bytes only: a payload of 32 bytes goes on, one of 40 or 0
    // bytes yields the empty text. Callers hand that text to their payload check like any other,
    // so they need no separate error path.
    if (request.PayloadLength == 0 || request.PayloadLength % CAES::BlockSize != 0) return {};
    CAES aes;
    CCommandKey::Apply(aes, KeyTemplate, GlobalKey(Context));
    std::uint8_t plain[CPacketFrame::MaxShortPayload + 1];
    const std::size_t p = CPacketFrame::DecryptPayload(aes, request.Payload, request.PayloadLength,
                                                       plain, request.PayloadLength);
    return std::string(reinterpret_cast<const char*>(plain), p);
}

}  // namespace

void CSetupCommands::Register(CCommandTable& Table) {
    // The last argument is false for all commands here, since none needs a login; the upload
    // commands pass true.
    Table.Add(PacketCommand::Ping, Ping, false);
    Table.Add(PacketCommand::GetGlobalKey, GetGlobalKey, false);
    Table.Add(PacketCommand::GetServerIdentifier, GetServerIdentifier, false);
    Table.Add(PacketCommand::GetServerVersion, GetServerVersion, false);
    Table.Add(PacketCommand::GetRemotePassword, GetRemotePassword, false);
    Table.Add(PacketCommand::ServerUpdate, ServerUpdate, false);
    Table.Add(PacketCommand::GetFirstProject, GetFirstProject, false);
    Table.Add(PacketCommand::SetRaspiConfig, SetRaspiConfig, false);
}

void CSetupCommands::Ping(CCommandContext& Context) {
    const CFrameView& request = Context.Request;
    // The length is compared first, so the two bytes are read only when the payload has them.
    // Anything but exactly CC 33 gets Failed.
    const bool ok = request.PayloadLength == 2 && request.Payload[0] == PingAnswer[0] &&
                    request.Payload[1] == PingAnswer[1];
    Context.Answer.Status(request.CommandID, ok ? PingAnswer : PacketStatus::Failed);
}

void CSetupCommands::GetGlobalKey(CCommandContext& Context) {
    // Sent as CSetupPayload builds it and not through EncryptedAnswer, because that would encrypt
    // with the very key the client is still asking for. A fresh random byte goes into each answer.
    const std::string payload =
        CSetupPayload::GlobalKeyAnswer(GlobalKey(Context), Setup(Context).KeyData,
                                       CSecureRandom::Byte(), CPacketFrame::MaxShortPayload);
    Context.Answer.Frame(Context.Request.CommandID,
                         reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

void CSetupCommands::GetServerIdentifier(CCommandContext& Context) {
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetServerIdentifier,
                    CSetupPayload::IdentifierAnswer(Setup(Context).Identifier), GlobalKey(Context));
}

void CSetupCommands::GetServerVersion(CCommandContext& Context) {
    const CDevSetupConfig& setup = Setup(Context);
    // Each version number travels as one byte, so only 0 to 255 arrive unchanged; a configured 256
    // would be sent as 0.
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetServerVersion,
                    CSetupPayload::VersionAnswer(static_cast<std::uint8_t>(setup.VersionMajor),
                                                 static_cast<std::uint8_t>(setup.VersionMinor)),
                    GlobalKey(Context));
}

void CSetupCommands::GetRemotePassword(CCommandContext& Context) {
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetRemotePassword,
                    CSetupPayload::RemotePasswordAnswer(Setup(Context).RemotePassword),
                    GlobalKey(Context));
}

void CSetupCommands::ServerUpdate(CCommandContext& Context) {
    const std::string plain = DecryptedRequest(Context, BuildSettings::KeyTemplateServerUpdate);
    // The request is only checked and answered; no update is started here. A request that could
    // not be decrypted arrives as an empty text and goes through the same check.
    const bool ok = CSetupPayload::IsUpdateRequest(
        reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    Context.Answer.Status(Context.Request.CommandID, ok ? UpdateAccepted : PacketStatus::Failed);
}

// The configured first project, or the accepted configuration once there is
// one. The setup tool asks before it knows whether the server is set up and
// sends no key, so this answer is keyed with the empty text.
void CSetupCommands::GetFirstProject(CCommandContext& Context) {
    const CDevSetupConfig& setup = Setup(Context);
    const CDevSetupState& state = Context.Server.SetupState();
    // Starts from the configured values, which stand as long as no configuration has been
    // accepted.
    CSetupFirstProject project{setup.Projectname, setup.Username, setup.Groupname,
                               setup.Realname, setup.Email, state.InitialSetupDone()};
    // Only these three fields come from the accepted configuration; Groupname and Realname keep
    // their configured values, as CDevAcceptedSetup is not given any.
    if (const auto accepted = state.Accepted()) {
        project.Projectname = accepted->Projectname;
        project.Username = accepted->Username;
        project.Email = accepted->AdminEmail;
    }
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetFirstProject,
                    CSetupPayload::FirstProjectAnswer(project), CString());
}

// Accepted once, and only with the server's own global key.
void CSetupCommands::SetRaspiConfig(CCommandContext& Context) {
    const std::string plain = DecryptedRequest(Context, BuildSettings::KeyTemplateSetRaspiConfig);
    CSetupConfiguration request;
    // Stays Failed unless the request can be read and carries the right key, so both of these
    // cases look the same to the client.
    const std::uint8_t* status = PacketStatus::Failed;
    // The order matters: request.GlobalKey is compared only after ReadConfigurationRequest has
    // succeeded in filling the request.
    if (CSetupPayload::ReadConfigurationRequest(
            reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), request) &&
        request.GlobalKey == GlobalKey(Context)) {
        const CDevAcceptedSetup configuration{request.Projectname, request.Username,
                                              request.UserPassword, request.AdminEmail};
        // AcceptSetup decides whether this is the first configuration. When it returns false the
        // client gets SetupDoneAlready, a different status from Failed, and can tell a repeated
        // setup from a bad request.
        status = Context.Server.AcceptSetup(configuration) ? ConfigurationAccepted
                                                           : SetupDoneAlready;
    }
    Context.Answer.Status(Context.Request.CommandID, status);
}
