// The encrypted commands of the server configuration protocol.
#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CPacketFrame.h"
#include "Common/CSetupPayload.h"
#include "Common/Setup/CNetzwerkHandlingSetup.h"

namespace {

constexpr std::size_t StatusAnswerLength = 7;
constexpr int StatusTimeOutMs = 5000;
constexpr int LongTimeOutMs = 1000;

// Answer sizes and limits per command (read size, time-out, the answer must
// be longer than, largest encrypted length).
constexpr std::size_t IdentifierAnswer = 53;
constexpr std::size_t VersionAnswer = 21;
constexpr std::size_t TextAnswer = 500;

}  // namespace

// Fetches the encrypted answer to a request that has no payload. No connection, a bad frame and a
// length byte out of range all end in 0. Payload is not cleared then and can still hold the plain
// bytes of an earlier command, so callers must go by the returned length.
std::size_t CNetzwerkHandlingSetup::ExchangeEncrypted(std::uint8_t Command, const AnswerRule& Rule,
                                                      const char* KeyTemplate,
                                                      const CString& GlobalKey) {
    if (!Exchange(Command, nullptr, 0, Rule)) return 0;
    const int m = RXBuffer[3];
    // One byte carries m, so it is at most 255 and fits Payload whatever limit the rule sets.
    if (m < 1 || m > Rule.MaxEncrypted) return 0;
    // The commands share one AES object but differ in their keys, so the key is set anew before
    // each use.
    CCommandKey::Apply(AES, KeyTemplate, GlobalKey);
    return CPacketFrame::DecryptPayload(AES, RXBuffer + CPacketFrame::HeaderLength,
                                        static_cast<std::size_t>(m), Payload,
                                        static_cast<std::size_t>(m));
}

// The caller must have put the plain bytes at the start of Payload. The answer to these commands
// is a short status that is not encrypted; it stays in RXBuffer for AnswerStatus.
bool CNetzwerkHandlingSetup::SendEncrypted(std::uint8_t Command, std::size_t PlainLength,
                                           const char* KeyTemplate, const CString& GlobalKey) {
    // This path does not go through Exchange, so it needs its own connection check.
    if (!IsConnected) return false;
    CCommandKey::Apply(AES, KeyTemplate, GlobalKey);
    const std::size_t e = CPacketFrame::EncryptPayload(AES, Payload, PlainLength, PlainLength,
                                                       PayloadEncrypted,
                                                       CPacketFrame::MaxEncryptedShort);
    if (e == 0) return false;
    if (!SendFrame(CPacketFrame::BuildEncryptedShort(TXBuffer, Command, PayloadEncrypted, e)))
        return false;
    const long got = ReceiveAnswer(StatusAnswerLength, StatusTimeOutMs);
    // All 7 bytes must have arrived, since ReceiveAnswer was told to read no more than that.
    return got > static_cast<long>(StatusAnswerLength - 1) &&
           CheckIncommingPacket(RXBuffer, static_cast<std::size_t>(got));
}

bool CNetzwerkHandlingSetup::CommandGetServerIdentifier(CString& Identifier,
                                                        const CString& GlobalKey) {
    // ReadSize 53 with Minimum 52 leaves a single accepted length, exactly 53 bytes; the version
    // command does the same with 21.
    const AnswerRule rule{IdentifierAnswer, StatusTimeOutMs, IdentifierAnswer - 1, 63};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetServerIdentifier, rule,
                                            BuildSettings::KeyTemplateGetServerIdentifier,
                                            GlobalKey);
    return CSetupPayload::ReadIdentifierAnswer(Payload, p, Identifier);
}

bool CNetzwerkHandlingSetup::CommandGetServerVersion(std::uint8_t* Version,
                                                     const CString& GlobalKey) {
    const AnswerRule rule{VersionAnswer, StatusTimeOutMs, VersionAnswer - 1, 31};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetServerVersion, rule,
                                            BuildSettings::KeyTemplateGetServerVersion, GlobalKey);
    return CSetupPayload::ReadVersionAnswer(Payload, p, Version);
}

bool CNetzwerkHandlingSetup::CommandGetRemotePassword(CString& Password,
                                                      const CString& GlobalKey) {
    // The answer length varies here: 21 bytes or more are taken, as long as the encrypted part is
    // at most 127 bytes.
    const AnswerRule rule{TextAnswer, LongTimeOutMs, 20, 127};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetRemotePassword, rule,
                                            BuildSettings::KeyTemplateGetRemotePassword,
                                            GlobalKey);
    return CSetupPayload::ReadRemotePasswordAnswer(Payload, p, Password);
}

bool CNetzwerkHandlingSetup::CommandGetFirstProject(CString& Projectname, CString& Username,
                                                    CString& Groupname, CString& Realname,
                                                    CString& Email, const CString& GlobalKey,
                                                    bool& InitialSetupDone) {
    InitialSetupDone = false;
    // 255 is the largest value of a byte, so for this command the length check refuses only zero.
    const AnswerRule rule{TextAnswer, LongTimeOutMs, 20, 255};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetFirstProject, rule,
                                            BuildSettings::KeyTemplateGetFirstProject, GlobalKey);
    // Parsed into a local object first, so a refused answer leaves the caller's texts as they
    // were.
    CSetupFirstProject project;
    if (!CSetupPayload::ReadFirstProjectAnswer(Payload, p, project)) return false;
    Projectname = project.Projectname;
    Username = project.Username;
    Groupname = project.Groupname;
    Realname = project.Realname;
    Email = project.Email;
    InitialSetupDone = project.InitialSetupDone;
    return true;
}

bool CNetzwerkHandlingSetup::CommandServerUpdate(const CString& GlobalKey) {
    const std::string plain = CSetupPayload::UpdateRequest();
    plain.copy(reinterpret_cast<char*>(Payload), plain.size());
    // The order of the two operands matters: until SendEncrypted has succeeded, RXBuffer may still
    // hold the answer to an earlier command.
    return SendEncrypted(PacketCommand::ServerUpdate, plain.size(),
                         BuildSettings::KeyTemplateServerUpdate, GlobalKey) &&
           AnswerStatus(0x02, 0x55, 0x33);
}

bool CNetzwerkHandlingSetup::CommandSetRaspiConfig(const CString& GlobalKey,
                                                   const CString& Projectname,
                                                   const CString& Username,
                                                   const CString& UserPassword,
                                                   const CString& AdminEmail,
                                                   bool& InitialSetupDone) {
    InitialSetupDone = false;
    // The size is checked before the request is built and copied into Payload. Texts of 231 bytes
    // plus the 9 header bytes make 240, fifteen whole AES blocks, and pass; one byte more would
    // need a sixteenth block and is refused.
    if (!IsConnected ||
        ConfigurationBytes(GlobalKey, Projectname, Username, UserPassword, AdminEmail) >
            MaxConfigurationBytes)
        return false;
    const std::string plain = CSetupPayload::ConfigurationRequest(
        {GlobalKey, Projectname, Username, UserPassword, AdminEmail});
    if (plain.empty()) return false;
    plain.copy(reinterpret_cast<char*>(Payload), plain.size());
    if (!SendEncrypted(PacketCommand::SetRaspiConfig, plain.size(),
                       BuildSettings::KeyTemplateSetRaspiConfig, GlobalKey))
        return false;
    // There are three outcomes: 0xCC 0x33 is success, 0x55 0x55 returns false with
    // InitialSetupDone set, and any other status returns false with it cleared. A caller has to
    // look at both values to tell the last two apart.
    if (AnswerStatus(0x02, 0xCC, 0x33)) return true;
    InitialSetupDone = AnswerStatus(0x02, 0x55, 0x55);
    return false;
}

// Static, so a caller can measure the texts before there is an object or a connection. It counts
// UTF-8 bytes and not characters: an umlaut takes two.
std::size_t CNetzwerkHandlingSetup::ConfigurationBytes(const CString& GlobalKey,
                                                      const CString& Projectname,
                                                      const CString& Username,
                                                      const CString& UserPassword,
                                                      const CString& AdminEmail) {
    return CSetupPayload::ConfigurationBytes(
        {GlobalKey, Projectname, Username, UserPassword, AdminEmail});
}
