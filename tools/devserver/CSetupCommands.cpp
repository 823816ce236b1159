#include "tools/devserver/CSetupCommands.h"

#include <cstring>
#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"

namespace {

const std::uint8_t PingAnswer[2] = {0xCC, 0x33};
const std::uint8_t UpdateAccepted[2] = {0x55, 0x33};
const std::uint8_t ConfigurationAccepted[2] = {0xCC, 0x33};
const std::uint8_t SetupDoneAlready[2] = {0x55, 0x55};
constexpr std::uint8_t SetupDoneFlag = 0xCC;
constexpr std::size_t ConfigBlockAt = 9;
constexpr int KeyDataCycle = 15;

const CDevSetupConfig& Setup(CCommandContext& Context) { return Context.Server.Settings().Setup; }
const CString& GlobalKey(CCommandContext& Context) { return Context.Server.Settings().GlobalKey; }

// Scrambles and encrypts Plain (byte 0 is left for the scramble byte) with
// the command key and answers it as the payload.
void EncryptedAnswer(CCommandContext& Context, const char* KeyTemplate, std::string Plain,
                     const CString& Key) {
    CAES aes;
    CCommandKey::Apply(aes, KeyTemplate, Key);
    auto* plain = reinterpret_cast<std::uint8_t*>(&Plain[0]);
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedShort];
    const std::size_t e = CPacketFrame::EncryptPayload(aes, plain, Plain.size(), Plain.size(),
                                                       encrypted, sizeof encrypted);
    if (e == 0) return Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
    Context.Answer.Frame(Context.Request.CommandID, encrypted, e);
}

// The request's encrypted payload, decrypted and unscrambled; empty when it
// is no whole number of blocks.
std::string DecryptedRequest(CCommandContext& Context, const char* KeyTemplate) {
    const CFrameView& request = Context.Request;
    if (request.PayloadLength == 0 || request.PayloadLength % CAES::BlockSize != 0) return {};
    CAES aes;
    CCommandKey::Apply(aes, KeyTemplate, GlobalKey(Context));
    std::uint8_t plain[CPacketFrame::MaxShortPayload + 1];
    const std::size_t p = CPacketFrame::DecryptPayload(aes, request.Payload, request.PayloadLength,
                                                       plain, request.PayloadLength);
    return std::string(reinterpret_cast<const char*>(plain), p);
}

char Byte(std::size_t Value) { return static_cast<char>(static_cast<std::uint8_t>(Value)); }

// Each character's low byte, as the global key and identifier travel.
std::string Bytes(const CString& Text) {
    std::string bytes;
    for (wchar_t c : Text.toString()) bytes += Byte(static_cast<std::size_t>(c));
    return bytes;
}

bool HasMarker(const std::string& Plain) {
    return Plain.size() > 2 && static_cast<std::uint8_t>(Plain[1]) == BuildSettings::PayloadMarker[0] &&
           static_cast<std::uint8_t>(Plain[2]) == BuildSettings::PayloadMarker[1];
}

// The configuration request: five character counts, the block length and
// the block "GlobalKey Projectname Username UserPassword AdminEmail".
bool ParseConfiguration(const std::string& Plain, CString& Key, CDevAcceptedSetup& Parsed) {
    if (!HasMarker(Plain) || Plain.size() < ConfigBlockAt) return false;
    const std::size_t block = static_cast<std::uint8_t>(Plain[8]);
    if (ConfigBlockAt + block > Plain.size()) return false;
    std::wstring text = CString::FromUtf8(Plain.substr(ConfigBlockAt, block)).toString();
    CString* parts[5] = {&Key, &Parsed.Projectname, &Parsed.Username, &Parsed.UserPassword,
                         &Parsed.AdminEmail};
    for (int i = 0; i < 5; ++i) {
        const std::size_t count = static_cast<std::uint8_t>(Plain[3 + i]);
        if (count > text.size()) return false;
        *parts[i] = CString(text.substr(0, count));
        text.erase(0, count);
    }
    return text.empty();
}

}  // namespace

void CSetupCommands::Register(CCommandTable& Table) {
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
    const bool ok = request.PayloadLength == 2 && request.Payload[0] == PingAnswer[0] &&
                    request.Payload[1] == PingAnswer[1];
    Context.Answer.Status(request.CommandID, ok ? PingAnswer : PacketStatus::Failed);
}

// S, then every key character XOR the key data (cycle of 15) XOR S.
void CSetupCommands::GetGlobalKey(CCommandContext& Context) {
    const std::string key = Bytes(GlobalKey(Context));
    const std::uint8_t scramble = CSecureRandom::Byte();
    std::uint8_t payload[CPacketFrame::MaxShortPayload];
    payload[0] = scramble;
    std::size_t length = 1;
    for (std::size_t i = 0; i < key.size() && length < sizeof payload; ++i, ++length)
        payload[length] = static_cast<std::uint8_t>(key[i]) ^ Setup(Context).KeyData[i % KeyDataCycle] ^
                          scramble;
    Context.Answer.Frame(Context.Request.CommandID, payload, length);
}

void CSetupCommands::GetServerIdentifier(CCommandContext& Context) {
    const std::string id = Bytes(Setup(Context).Identifier);
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetServerIdentifier,
                    std::string(1, '\0') + Byte(id.size()) + id, GlobalKey(Context));
}

void CSetupCommands::GetServerVersion(CCommandContext& Context) {
    const CDevSetupConfig& setup = Setup(Context);
    std::string plain(1, '\0');
    plain += Byte(setup.VersionMajor);
    plain += Byte(setup.VersionMinor);
    plain += Byte(BuildSettings::VersionMarker[0]);
    plain += Byte(BuildSettings::VersionMarker[1]);
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetServerVersion, plain, GlobalKey(Context));
}

void CSetupCommands::GetRemotePassword(CCommandContext& Context) {
    const std::string password = Setup(Context).RemotePassword.ToUtf8();
    std::string plain(1, '\0');
    plain += Byte(BuildSettings::PayloadMarker[0]);
    plain += Byte(BuildSettings::PayloadMarker[1]);
    plain += Byte(password.size());
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetRemotePassword, plain + password,
                    GlobalKey(Context));
}

void CSetupCommands::ServerUpdate(CCommandContext& Context) {
    const std::string plain = DecryptedRequest(Context, BuildSettings::KeyTemplateServerUpdate);
    const std::size_t word = sizeof BuildSettings::ServerUpdateCommandWord;
    const bool ok = plain.size() > word &&
                    std::memcmp(plain.data() + 1, BuildSettings::ServerUpdateCommandWord, word) == 0;
    Context.Answer.Status(Context.Request.CommandID, ok ? UpdateAccepted : PacketStatus::Failed);
}

// The configured first project, or the accepted configuration once there is
// one. The setup tool asks before it knows whether the server is set up and
// sends no key, so this answer is keyed with the empty text.
void CSetupCommands::GetFirstProject(CCommandContext& Context) {
    const CDevSetupConfig& setup = Setup(Context);
    const CDevSetupState& state = Context.Server.SetupState();
    CString texts[5] = {setup.Projectname, setup.Username, setup.Groupname, setup.Realname,
                        setup.Email};
    if (const auto accepted = state.Accepted()) {
        texts[0] = accepted->Projectname;
        texts[1] = accepted->Username;
        texts[4] = accepted->AdminEmail;
    }
    std::string plain(1, '\0');
    plain += Byte(BuildSettings::PayloadMarker[0]);
    plain += Byte(BuildSettings::PayloadMarker[1]);
    std::string block;
    for (const CString& text : texts) {
        plain += Byte(static_cast<std::size_t>(text.GetLength()));
        block += text.ToUtf8();
    }
    plain += Byte(block.size());
    plain += state.InitialSetupDone() ? Byte(SetupDoneFlag) : '\0';
    EncryptedAnswer(Context, BuildSettings::KeyTemplateGetFirstProject, plain + block, CString());
}

// Accepted once, and only with the server's own global key.
void CSetupCommands::SetRaspiConfig(CCommandContext& Context) {
    const std::string plain = DecryptedRequest(Context, BuildSettings::KeyTemplateSetRaspiConfig);
    CString key;
    CDevAcceptedSetup configuration;
    const std::uint8_t* status = PacketStatus::Failed;
    if (ParseConfiguration(plain, key, configuration) && key == GlobalKey(Context))
        status = Context.Server.AcceptSetup(configuration) ? ConfigurationAccepted
                                                           : SetupDoneAlready;
    Context.Answer.Status(Context.Request.CommandID, status);
}
