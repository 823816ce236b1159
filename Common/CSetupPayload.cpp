/*
 * Writes and reads the plain payloads of the server setup commands, with each writer paired to a
 * reader that relies on the same offsets. Writers leave byte 0 as zero for the scramble key,
 * except the global key answer, which does its own XOR and puts the scramble byte there. The two
 * payloads with five texts share CountsAndBlock for writing and ReadTexts for reading, so a layout
 * change there affects both. Readers check lengths before they touch the bytes concerned and
 * accept extra bytes at the end, since they test for a minimum length.
 */
#include "Common/CSetupPayload.h"

#include <cstring>

#include "Common/BuildSettings.h"
#include "Common/CPacketFrame.h"

namespace {

constexpr std::size_t IdentifierAt = 2;
constexpr std::size_t MarkerAt = 1;
constexpr std::size_t VersionMarkerAt = 3;
constexpr std::size_t PasswordLengthAt = 3;
constexpr std::size_t CountsAt = 3;  // five counts, the block's byte count (, the flag)
// The counts fill bytes 3 to 7, the block's byte count is byte 8 and the flag byte 9, so the block
// starts at 10. A configuration request has no flag and its block starts at 9.
constexpr std::size_t FirstProjectBlockAt = 10;
constexpr std::size_t ConfigurationBlockAt = CSetupPayload::ConfigurationHeaderBytes;
constexpr std::size_t Texts = 5;

char Byte(std::size_t Value) { return static_cast<char>(static_cast<std::uint8_t>(Value)); }

// Each character's low byte, as the global key and identifier travel.
std::string LowBytes(const CString& Text) {
    // Only the low 8 bits survive: U+20AC becomes 0xAC, so characters above 0xFF do not come back
    // when read.
    std::string bytes;
    for (wchar_t c : Text.toString()) bytes += Byte(static_cast<std::size_t>(c));
    return bytes;
}

std::string Marked(const std::uint8_t Marker[2]) {
    return std::string(1, '\0') + Byte(Marker[0]) + Byte(Marker[1]);
}

bool HasMarker(const std::uint8_t* Plain, std::size_t Length, std::size_t At,
               const std::uint8_t Marker[2]) {
    return Length >= At + 2 && Plain[At] == Marker[0] && Plain[At + 1] == Marker[1];
}

// The counts (each modulo 256) and the block of five texts; false when a
// count does not fit its byte.
bool CountsAndBlock(const CString* const (&Parts)[Texts], std::string& Counts,
                    std::string& Block) {
    bool fits = true;
    for (const CString* part : Parts) {
        fits = fits && part->GetLength() <= 255;
        // Counts are in characters while the block is measured in UTF-8 bytes: "Zoë" counts as 3
        // but adds 4 bytes.
        Counts += Byte(static_cast<std::size_t>(part->GetLength()));
        Block += part->ToUtf8();
    }
    return fits && Block.size() <= 255;
}

// The five texts of a marked payload whose counts stand at CountsAt, the
// block's byte count after them and the block at From (Block bytes); with
// Whole the texts must use the whole block, else the counts may not promise
// more than it holds.
bool ReadTexts(const std::uint8_t* Plain, std::size_t Length, std::size_t From, bool Whole,
               CString* const (&Parts)[Texts]) {
    // From is 9 or 10, so this length check also covers the counts and the block's byte count at
    // index 8 read below.
    if (!HasMarker(Plain, Length, MarkerAt, BuildSettings::PayloadMarker) || Length < From)
        return false;
    const std::size_t block = Plain[CountsAt + Texts];
    if (From + block > Length) return false;
    // Decoding comes before cutting because the counts are in characters; cutting the raw bytes
    // would split multi-byte characters.
    std::wstring text =
        CString::FromUtf8(std::string(reinterpret_cast<const char*>(Plain + From), block))
            .toString();
    std::size_t total = 0;
    for (std::size_t i = 0; i < Texts; ++i) total += Plain[CountsAt + i];
    // Checked before any part is assigned. Counts 3, 4, 0, 0, 2 need 9 characters: a text of 8
    // fails, one of 10 passes only without Whole, and its last character is ignored.
    if (total > text.size() || (Whole && total != text.size())) return false;
    for (std::size_t i = 0; i < Texts; ++i) {
        *Parts[i] = CString(text.substr(0, Plain[CountsAt + i]));
        text.erase(0, Plain[CountsAt + i]);
    }
    return true;
}

}  // namespace

std::string CSetupPayload::GlobalKeyAnswer(const CString& Key, const std::uint8_t* KeyData,
                                           std::uint8_t Scramble, std::size_t MaxLength) {
    const std::string key = LowBytes(Key);
    std::string payload(1, Byte(Scramble));
    // MaxLength includes the scramble byte, so at most MaxLength - 1 key characters fit and the
    // rest are dropped. Character 0x41 with key data 0x0F and scramble 0x30 becomes 0x7E;
    // character 15 starts again at KeyData[0].
    for (std::size_t i = 0; i < key.size() && payload.size() < MaxLength; ++i)
        payload += Byte(static_cast<std::uint8_t>(key[i]) ^ KeyData[i % KeyDataCycle] ^ Scramble);
    return payload;
}

CString CSetupPayload::ReadGlobalKeyAnswer(const std::uint8_t* Payload, std::size_t Length,
                                           const std::uint8_t* KeyData) {
    std::wstring key;
    // Applies the same XOR, which undoes itself: 0x7E with 0x0F and 0x30 is 0x41 again. The index
    // is i - 1 because byte 0 holds the scramble value. A payload of 0 or 1 bytes gives an empty
    // key.
    for (std::size_t i = 1; i < Length; ++i)
        key += static_cast<wchar_t>(Payload[i] ^ KeyData[(i - 1) % KeyDataCycle] ^ Payload[0]);
    return CString(key);
}

std::string CSetupPayload::IdentifierAnswer(const CString& Identifier) {
    const std::string id = LowBytes(Identifier);
    return std::string(1, '\0') + Byte(id.size()) + id;
}

bool CSetupPayload::ReadIdentifierAnswer(const std::uint8_t* Plain, std::size_t Length,
                                         CString& Identifier) {
    // At least 34 bytes are needed: the key byte, the length byte and 32 characters. The length
    // byte must be exactly 32.
    if (Length < IdentifierAt + IdentifierLength || Plain[1] != IdentifierLength) return false;
    Identifier = CPacketFrame::BytesToText(Plain + IdentifierAt, IdentifierLength);
    return true;
}

std::string CSetupPayload::VersionAnswer(std::uint8_t Major, std::uint8_t Minor) {
    return std::string(1, '\0') + Byte(Major) + Byte(Minor) +
           Byte(BuildSettings::VersionMarker[0]) + Byte(BuildSettings::VersionMarker[1]);
}

bool CSetupPayload::ReadVersionAnswer(const std::uint8_t* Plain, std::size_t Length,
                                      std::uint8_t* Version) {
    // The marker at bytes 3 and 4 requires a length of 5, which also covers the two version bytes.
    // Version must have room for both.
    if (!HasMarker(Plain, Length, VersionMarkerAt, BuildSettings::VersionMarker)) return false;
    Version[0] = Plain[1];
    Version[1] = Plain[2];
    return true;
}

std::string CSetupPayload::RemotePasswordAnswer(const CString& Password) {
    const std::string password = Password.ToUtf8();
    return Marked(BuildSettings::PayloadMarker) + Byte(password.size()) + password;
}

bool CSetupPayload::ReadRemotePasswordAnswer(const std::uint8_t* Plain, std::size_t Length,
                                             CString& Password) {
    if (!HasMarker(Plain, Length, MarkerAt, BuildSettings::PayloadMarker) ||
        Length <= PasswordLengthAt)
        return false;
    const std::size_t length = Plain[PasswordLengthAt];
    const std::size_t from = PasswordLengthAt + 1;
    // The text starts at byte 4, so a count of 20 needs at least 24 bytes; counts above 127 are
    // refused even if the bytes are there.
    if (length > MaxRemotePasswordLength || from + length > Length) return false;
    Password = CString::FromUtf8(std::string(reinterpret_cast<const char*>(Plain + from), length));
    return true;
}

std::string CSetupPayload::FirstProjectAnswer(const CSetupFirstProject& Project) {
    const CString* const parts[Texts] = {&Project.Projectname, &Project.Username,
                                         &Project.Groupname, &Project.Realname, &Project.Email};
    std::string counts;
    std::string block;
    CountsAndBlock(parts, counts, block);
    return Marked(BuildSettings::PayloadMarker) + counts + Byte(block.size()) +
           (Project.InitialSetupDone ? Byte(SetupDoneFlag) : '\0') + block;
}

bool CSetupPayload::ReadFirstProjectAnswer(const std::uint8_t* Plain, std::size_t Length,
                                           CSetupFirstProject& Project) {
    // Filled aside and copied at the end, so Project keeps its old values when reading fails.
    CSetupFirstProject read;
    CString* const parts[Texts] = {&read.Projectname, &read.Username, &read.Groupname,
                                   &read.Realname, &read.Email};
    if (!ReadTexts(Plain, Length, FirstProjectBlockAt, false, parts)) return false;
    // Byte 9 is in range because ReadTexts has already required 10 bytes. Any value other than
    // SetupDoneFlag counts as not done.
    read.InitialSetupDone = Plain[CountsAt + Texts + 1] == SetupDoneFlag;
    Project = read;
    return true;
}

std::string CSetupPayload::ConfigurationRequest(const CSetupConfiguration& Configuration) {
    const CString* const parts[Texts] = {&Configuration.GlobalKey, &Configuration.Projectname,
                                         &Configuration.Username, &Configuration.UserPassword,
                                         &Configuration.AdminEmail};
    std::string counts;
    std::string block;
    // An empty string is a clear failure sign, as a real request has at least its 9 header bytes.
    if (!CountsAndBlock(parts, counts, block)) return std::string();
    return Marked(BuildSettings::PayloadMarker) + counts + Byte(block.size()) + block;
}

bool CSetupPayload::ReadConfigurationRequest(const std::uint8_t* Plain, std::size_t Length,
                                             CSetupConfiguration& Configuration) {
    CSetupConfiguration read;
    CString* const parts[Texts] = {&read.GlobalKey, &read.Projectname, &read.Username,
                                   &read.UserPassword, &read.AdminEmail};
    // Whole is set here, so characters left over after the five texts make the request invalid,
    // unlike in the first project answer.
    if (!ReadTexts(Plain, Length, ConfigurationBlockAt, true, parts)) return false;
    Configuration = read;
    return true;
}

// Applies no limits itself. The largest request that can be built is 9 + 255 = 264 bytes; for a
// higher result ConfigurationRequest returns an empty string.
std::size_t CSetupPayload::ConfigurationBytes(const CSetupConfiguration& Configuration) {
    std::size_t bytes = ConfigurationHeaderBytes;
    for (const CString* text : {&Configuration.GlobalKey, &Configuration.Projectname,
                                &Configuration.Username, &Configuration.UserPassword,
                                &Configuration.AdminEmail})
        bytes += text->ToUtf8().size();
    return bytes;
}

std::string CSetupPayload::UpdateRequest() {
    const auto* word = reinterpret_cast<const char*>(BuildSettings::ServerUpdateCommandWord);
    // The size is passed explicitly, so a zero byte inside the word would not cut it short.
    return std::string(1, '\0') + std::string(word, sizeof BuildSettings::ServerUpdateCommandWord);
}

bool CSetupPayload::IsUpdateRequest(const std::uint8_t* Plain, std::size_t Length) {
    const std::size_t word = sizeof BuildSettings::ServerUpdateCommandWord;
    // Strictly greater, because the key byte in front of the word needs one more byte.
    return Length > word &&
           std::memcmp(Plain + 1, BuildSettings::ServerUpdateCommandWord, word) == 0;
}
