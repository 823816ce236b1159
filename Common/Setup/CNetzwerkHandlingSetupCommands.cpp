// The encrypted commands of the server configuration protocol.
#include <initializer_list>
#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/CPacketFrame.h"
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

// Plain payload offsets.
constexpr std::size_t IdentifierAt = 2;
constexpr std::size_t PasswordLengthAt = 3;
constexpr std::size_t FirstProjectLengthsAt = 3;  // five lengths, the block length, the flag
constexpr std::size_t FirstProjectBlockAt = 10;
constexpr std::uint8_t SetupDoneFlag = 0xCC;
constexpr std::size_t ConfigBlockAt = CNetzwerkHandlingSetup::ConfigurationHeaderBytes;

std::string Utf8Of(const std::uint8_t* Data, std::size_t Length) {
    return std::string(reinterpret_cast<const char*>(Data), Length);
}

// Cuts Count characters off the front of Text.
CString TakeFront(std::wstring& Text, std::size_t Count) {
    CString part(Text.substr(0, Count));
    Text.erase(0, Count);
    return part;
}

}  // namespace

std::size_t CNetzwerkHandlingSetup::ExchangeEncrypted(std::uint8_t Command, const AnswerRule& Rule,
                                                      const char* KeyTemplate,
                                                      const CString& GlobalKey) {
    if (!Exchange(Command, nullptr, 0, Rule)) return 0;
    const int m = RXBuffer[3];
    if (m < 1 || m > Rule.MaxEncrypted) return 0;
    CCommandKey::Apply(AES, KeyTemplate, GlobalKey);
    return CPacketFrame::DecryptPayload(AES, RXBuffer + CPacketFrame::HeaderLength,
                                        static_cast<std::size_t>(m), Payload,
                                        static_cast<std::size_t>(m));
}

bool CNetzwerkHandlingSetup::SendEncrypted(std::uint8_t Command, std::size_t PlainLength,
                                           const char* KeyTemplate, const CString& GlobalKey) {
    if (!IsConnected) return false;
    CCommandKey::Apply(AES, KeyTemplate, GlobalKey);
    const std::size_t e = CPacketFrame::EncryptPayload(AES, Payload, PlainLength, PlainLength,
                                                       PayloadEncrypted,
                                                       CPacketFrame::MaxEncryptedShort);
    if (e == 0) return false;
    if (!SendFrame(CPacketFrame::BuildEncryptedShort(TXBuffer, Command, PayloadEncrypted, e)))
        return false;
    const long got = ReceiveAnswer(StatusAnswerLength, StatusTimeOutMs);
    return got > static_cast<long>(StatusAnswerLength - 1) &&
           CheckIncommingPacket(RXBuffer, static_cast<std::size_t>(got));
}

bool CNetzwerkHandlingSetup::HasMarker(std::size_t PlainLength, std::size_t At,
                                       const std::uint8_t Marker[2]) const {
    return PlainLength >= At + 2 && Payload[At] == Marker[0] && Payload[At + 1] == Marker[1];
}

bool CNetzwerkHandlingSetup::CommandGetServerIdentifier(CString& Identifier,
                                                        const CString& GlobalKey) {
    const AnswerRule rule{IdentifierAnswer, StatusTimeOutMs, IdentifierAnswer - 1, 63};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetServerIdentifier, rule,
                                            BuildSettings::KeyTemplateGetServerIdentifier,
                                            GlobalKey);
    if (p < IdentifierAt + IdentifierLength || Payload[1] != IdentifierLength) return false;
    Identifier = CPacketFrame::BytesToText(Payload + IdentifierAt, IdentifierLength);
    return true;
}

bool CNetzwerkHandlingSetup::CommandGetServerVersion(std::uint8_t* Version,
                                                     const CString& GlobalKey) {
    const AnswerRule rule{VersionAnswer, StatusTimeOutMs, VersionAnswer - 1, 31};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetServerVersion, rule,
                                            BuildSettings::KeyTemplateGetServerVersion, GlobalKey);
    if (!HasMarker(p, 3, BuildSettings::VersionMarker)) return false;
    Version[0] = Payload[1];
    Version[1] = Payload[2];
    return true;
}

bool CNetzwerkHandlingSetup::CommandGetRemotePassword(CString& Password,
                                                      const CString& GlobalKey) {
    const AnswerRule rule{TextAnswer, LongTimeOutMs, 20, 127};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetRemotePassword, rule,
                                            BuildSettings::KeyTemplateGetRemotePassword,
                                            GlobalKey);
    if (!HasMarker(p, 1, BuildSettings::PayloadMarker) || p <= PasswordLengthAt) return false;
    const std::size_t length = Payload[PasswordLengthAt];
    const std::size_t from = PasswordLengthAt + 1;
    if (length > MaxRemotePasswordLength || from + length > p) return false;
    Password = CString::FromUtf8(Utf8Of(Payload + from, length));
    return true;
}

bool CNetzwerkHandlingSetup::CommandGetFirstProject(CString& Projectname, CString& Username,
                                                    CString& Groupname, CString& Realname,
                                                    CString& Email, const CString& GlobalKey,
                                                    bool& InitialSetupDone) {
    InitialSetupDone = false;
    const AnswerRule rule{TextAnswer, LongTimeOutMs, 20, 255};
    const std::size_t p = ExchangeEncrypted(PacketCommand::GetFirstProject, rule,
                                            BuildSettings::KeyTemplateGetFirstProject, GlobalKey);
    if (!HasMarker(p, 1, BuildSettings::PayloadMarker) || p < FirstProjectBlockAt) return false;
    const std::uint8_t* lengths = Payload + FirstProjectLengthsAt;
    const std::size_t block = lengths[5];
    if (FirstProjectBlockAt + block > p) return false;
    std::wstring text = CString::FromUtf8(Utf8Of(Payload + FirstProjectBlockAt, block)).toString();
    std::size_t total = 0;
    for (int i = 0; i < 5; ++i) total += lengths[i];
    if (total > text.size()) return false;  // the counts promise more than the block holds
    Projectname = TakeFront(text, lengths[0]);
    Username = TakeFront(text, lengths[1]);
    Groupname = TakeFront(text, lengths[2]);
    Realname = TakeFront(text, lengths[3]);
    Email = TakeFront(text, lengths[4]);
    InitialSetupDone = lengths[6] == SetupDoneFlag;
    return true;
}

bool CNetzwerkHandlingSetup::CommandServerUpdate(const CString& GlobalKey) {
    const std::size_t word = sizeof BuildSettings::ServerUpdateCommandWord;
    for (std::size_t i = 0; i < word; ++i) Payload[1 + i] = BuildSettings::ServerUpdateCommandWord[i];
    return SendEncrypted(PacketCommand::ServerUpdate, 1 + word,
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
    if (!IsConnected ||
        ConfigurationBytes(GlobalKey, Projectname, Username, UserPassword, AdminEmail) >
            MaxConfigurationBytes)
        return false;
    const CString* texts[5] = {&GlobalKey, &Projectname, &Username, &UserPassword, &AdminEmail};
    std::string block;
    for (int i = 0; i < 5; ++i) {
        const int characters = texts[i]->GetLength();
        if (characters > 255) return false;
        Payload[3 + i] = static_cast<std::uint8_t>(characters);
        block += texts[i]->ToUtf8();
    }
    Payload[1] = BuildSettings::PayloadMarker[0];
    Payload[2] = BuildSettings::PayloadMarker[1];
    Payload[8] = static_cast<std::uint8_t>(block.size());
    block.copy(reinterpret_cast<char*>(Payload + ConfigBlockAt), block.size());
    if (!SendEncrypted(PacketCommand::SetRaspiConfig, ConfigBlockAt + block.size(),
                       BuildSettings::KeyTemplateSetRaspiConfig, GlobalKey))
        return false;
    if (AnswerStatus(0x02, 0xCC, 0x33)) return true;
    InitialSetupDone = AnswerStatus(0x02, 0x55, 0x55);
    return false;
}

std::size_t CNetzwerkHandlingSetup::ConfigurationBytes(const CString& GlobalKey,
                                                      const CString& Projectname,
                                                      const CString& Username,
                                                      const CString& UserPassword,
                                                      const CString& AdminEmail) {
    std::size_t bytes = ConfigurationHeaderBytes;
    for (const CString* text : {&GlobalKey, &Projectname, &Username, &UserPassword, &AdminEmail})
        bytes += text->ToUtf8().size();
    return bytes;
}
