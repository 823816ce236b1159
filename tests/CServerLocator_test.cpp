// The vendor service's answer listing a home server's local addresses: its
// fields and the key data hidden in it.
#include "Linux/Setup/CServerLocator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(CLocalAddressAnswer, FieldsAndKeyData) {
    const CLocalAddressAnswer answer =
        CLocalAddressAnswer::Parse(L"  2</br>00112233445566778899AABBCCDDEEFF</br>10.0.0.5</br>50000</br>host-b</br>\n");
    EXPECT_EQ(answer.Count, 2);
    ASSERT_EQ(answer.Candidates.size(), 2u);
    EXPECT_EQ(answer.Candidates[0].Address, CString(L"10.0.0.5"));
    EXPECT_EQ(answer.Candidates[0].Port, 50000);
    EXPECT_EQ(answer.Candidates[1].Address, CString(L"host-b"));
    EXPECT_EQ(answer.Candidates[1].Port, 0);  // empty port field
    std::uint8_t keyData[16];
    ASSERT_TRUE(answer.KeyData(keyData));
    // Mask 68 7F 69 56 ...: 0x00 ^ 0x68, 0x11 ^ 0x7F, 0x22 ^ 0x69, ... 0xFF ^ 0x7C.
    EXPECT_EQ(keyData[0], 0x68);
    EXPECT_EQ(keyData[1], 0x6E);
    EXPECT_EQ(keyData[2], 0x4B);
    EXPECT_EQ(keyData[15], 0x83);
}

}  // namespace
