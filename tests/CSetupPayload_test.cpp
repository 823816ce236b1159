// The payloads of the server configuration protocol byte by byte: layouts
// written out by hand (the markers are build settings, so they are taken
// from there), read back, and what a reader refuses.
#include "Common/CSetupPayload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/BuildSettings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload comes back as a string of plain char, which may be signed. Comparing unsigned bytes
// lets values above 0x7F, such as 0xC3 or 0xCC, match the numbers written in the expected layouts.
Bytes Of(const std::string& Payload) { return Bytes(Payload.begin(), Payload.end()); }

const std::uint8_t M0 = BuildSettings::PayloadMarker[0];
const std::uint8_t M1 = BuildSettings::PayloadMarker[1];

TEST(CSetupPayload, GlobalKeyAnswer) {
    std::uint8_t keyData[16];
    // Key data 0x10 to 0x1F: the low digit of each byte is its index, so an expected value shows
    // which key byte was used.
    for (int i = 0; i < 16; ++i) keyData[i] = static_cast<std::uint8_t>(0x10 + i);
    // 17 characters: the 16th uses key data byte 0 again (a cycle of 15).
    const CString key(L"ABCDEFGHIJKLMNOPQ");
    // The third argument leads the answer in the clear and is mixed into each byte after it. 'A'
    // (0x41) becomes 0x41 ^ 0x10 ^ 0x5A = 0x0B. The reader needs no separate copy of that value,
    // since it finds it in the first byte.
    const Bytes answer = Of(CSetupPayload::GlobalKeyAnswer(key, keyData, 0x5A, 255));
    ASSERT_EQ(answer.size(), 18u);
    EXPECT_EQ(answer[0], 0x5A);
    EXPECT_EQ(answer[1], 'A' ^ 0x10 ^ 0x5A);
    EXPECT_EQ(answer[15], 'O' ^ 0x1E ^ 0x5A);
    EXPECT_EQ(answer[16], 'P' ^ 0x10 ^ 0x5A);
    EXPECT_EQ(answer[17], 'Q' ^ 0x11 ^ 0x5A);
    EXPECT_TRUE(CSetupPayload::ReadGlobalKeyAnswer(answer.data(), answer.size(), keyData) == key);
    // The last argument caps the whole answer, leading byte included. With 4 the 18 bytes are cut
    // short, and the call does not fail.
    EXPECT_EQ(CSetupPayload::GlobalKeyAnswer(key, keyData, 0x5A, 4).size(), 4u);
}

TEST(CSetupPayload, SmallAnswers) {
    const std::string id(32, 'x');
    // The layout is a zero byte, the length, then the text, 34 bytes together.
    Bytes identifier{0, 32};
    identifier.insert(identifier.end(), id.begin(), id.end());
    EXPECT_EQ(Of(CSetupPayload::IdentifierAnswer(CString::FromUtf8(id))), identifier);
    CString read;
    ASSERT_TRUE(CSetupPayload::ReadIdentifierAnswer(identifier.data(), identifier.size(), read));
    EXPECT_EQ(read.ToUtf8(), id);
    // The 32 characters still follow, so here the length byte alone must cause the refusal.
    identifier[1] = 31;  // only 32 characters are an identifier
    EXPECT_FALSE(CSetupPayload::ReadIdentifierAnswer(identifier.data(), identifier.size(), read));

    const Bytes version{0, 6, 21, BuildSettings::VersionMarker[0], BuildSettings::VersionMarker[1]};
    EXPECT_EQ(Of(CSetupPayload::VersionAnswer(6, 21)), version);
    std::uint8_t v[2] = {};
    ASSERT_TRUE(CSetupPayload::ReadVersionAnswer(version.data(), version.size(), v));
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(v[1], 21);
    // Four of the five bytes cut off the second marker byte, which is enough to be refused.
    EXPECT_FALSE(CSetupPayload::ReadVersionAnswer(version.data(), 4, v));

    // The length 3 counts UTF-8 bytes, not characters: one for p and two for the umlaut. The
    // project and configuration payloads below count characters instead.
    const Bytes password{0, M0, M1, 3, 'p', 0xC3, 0xA4};  // "pä"
    EXPECT_EQ(Of(CSetupPayload::RemotePasswordAnswer(CString(L"p\u00e4"))), password);
    ASSERT_TRUE(CSetupPayload::ReadRemotePasswordAnswer(password.data(), password.size(), read));
    EXPECT_TRUE(read == CString(L"p\u00e4"));
    // The length byte still says 3, but with 6 bytes passed just two bytes of text follow the four
    // leading ones.
    EXPECT_FALSE(CSetupPayload::ReadRemotePasswordAnswer(password.data(), 6, read));  // cut short

    Bytes update{0};
    for (std::uint8_t b : BuildSettings::ServerUpdateCommandWord) update.push_back(b);
    const Bytes built = Of(CSetupPayload::UpdateRequest());
    EXPECT_EQ(built, update);
    EXPECT_TRUE(CSetupPayload::IsUpdateRequest(built.data(), built.size()));
    // One byte less than the full command word must not pass for an update request.
    EXPECT_FALSE(CSetupPayload::IsUpdateRequest(built.data(), built.size() - 1));
}

TEST(CSetupPayload, FirstProjectAnswer) {
    // The umlaut in the real name keeps characters and bytes apart. Its count is 6 characters
    // though it fills 7 bytes, so the counts add up to 19 while the block length says 20. A change
    // that used one measure for both would fail here.
    const CSetupFirstProject project{CString(L"Fotos"), CString(L"anna"), CString(L"g"),
                                     CString(L"J\u00fcrgen"), CString(L"a@b"), true};
    // Counts 5, 4, 1, 6, 3; block "FotosannagJürgena@b" is 20 bytes.
    Bytes expected{0, M0, M1, 5, 4, 1, 6, 3, 20, 0xCC};
    const std::string block = "Fotosannag" "J\xc3\xbcrgen" "a@b";
    expected.insert(expected.end(), block.begin(), block.end());
    const Bytes answer = Of(CSetupPayload::FirstProjectAnswer(project));
    EXPECT_EQ(answer, expected);

    CSetupFirstProject read;
    ASSERT_TRUE(CSetupPayload::ReadFirstProjectAnswer(answer.data(), answer.size(), read));
    EXPECT_TRUE(read.Realname == CString(L"J\u00fcrgen"));
    EXPECT_TRUE(read.Email == CString(L"a@b"));
    EXPECT_TRUE(read.InitialSetupDone);

    struct Damage {
        std::size_t At;
        std::uint8_t Value;
    };
    // Each entry spoils one byte of a valid answer. Offset 1 is the first marker byte, offset 8
    // claims 21 bytes where 20 follow, and offset 7 raises the last count from 3 to 9, so the
    // counts ask for 25 characters of a 19-character block.
    const Damage damages[] = {{1, 0}, {8, 21}, {7, 9}};  // marker; block beyond; counts beyond
    for (const Damage& d : damages) {
        Bytes bad = answer;
        bad[d.At] = d.Value;
        CSetupFirstProject untouched;
        // A refused answer must leave the caller's object as it was, so a reader has to check the
        // whole layout before it stores a field.
        untouched.Projectname = CString(L"kept");
        EXPECT_FALSE(CSetupPayload::ReadFirstProjectAnswer(bad.data(), bad.size(), untouched));
        EXPECT_TRUE(untouched.Projectname == CString(L"kept"));
    }
}

TEST(CSetupPayload, ConfigurationRequest) {
    const CSetupConfiguration configuration{CString(L"KEY"), CString(L"Fotos"), CString(L"anna"),
                                            CString(L"s\u00e9"), CString(L"a@b")};
    Bytes expected{0, M0, M1, 3, 5, 4, 2, 3, 18};
    // The literal is split because the a of a@b is a hex digit and would otherwise be read as part
    // of the escape before it.
    const std::string block = "KEYFotosannas\xc3\xa9" "a@b";
    expected.insert(expected.end(), block.begin(), block.end());
    const Bytes request = Of(CSetupPayload::ConfigurationRequest(configuration));
    EXPECT_EQ(request, expected);
    // Nine leading bytes plus 18 bytes of text. The counts 3, 5, 4, 2 and 3 give 17 characters,
    // and the accented letter takes one byte more.
    EXPECT_EQ(CSetupPayload::ConfigurationBytes(configuration), 9u + 18u);

    CSetupConfiguration read;
    ASSERT_TRUE(CSetupPayload::ReadConfigurationRequest(request.data(), request.size(), read));
    EXPECT_TRUE(read.GlobalKey == CString(L"KEY"));
    EXPECT_TRUE(read.UserPassword == CString(L"s\u00e9"));
    Bytes bad = request;
    // Offset 7 is the count of the last text. Lowering it from 3 to 2 leaves one character of the
    // block that belongs to no text, the opposite of the counts that reach too far in the previous
    // test.
    bad[7] = 2;  // the texts must fill the block
    EXPECT_FALSE(CSetupPayload::ReadConfigurationRequest(bad.data(), bad.size(), read));

    CSetupConfiguration tooLong = configuration;
    // A count has one byte, so 255 is the largest it can hold. A text of 256 characters gives an
    // empty request, not a shortened one.
    tooLong.AdminEmail = CString(std::wstring(256, L'e'));
    EXPECT_TRUE(CSetupPayload::ConfigurationRequest(tooLong).empty());
}

}  // namespace
