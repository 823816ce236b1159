#include "Common/Crypto/CMD5Deferred.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const unsigned char* Bytes(const std::string& Text) {
    return reinterpret_cast<const unsigned char*>(Text.data());
}

// Piece s of n bytes: (i * 7 + s) mod 256.
std::string Piece(int Seed, std::size_t Size) {
    std::string bytes(Size, '\0');
    for (std::size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>((i * 7 + Seed) % 256);
    return bytes;
}

}  // namespace

// Pieces smaller than the keeping room, larger than it, and some that only
// together overflow it, with other data hashed beside them now and then:
// the digest is that of all pieces in order (value from Python's hashlib).
TEST(CMD5Deferred, KeepsTheOrderWhateverFitsTheRoom) {
    const std::vector<std::pair<int, std::size_t>> pieces = {
        {1, 1000}, {2, 300000}, {3, 5}, {4, CMD5Deferred::Room}, {5, 70000}};
    for (const bool beside : {false, true}) {
        CMD5Deferred digest;
        CMD5Generator other;
        std::string otherBytes;
        for (const auto& [seed, size] : pieces) {
            const std::string piece = Piece(seed, size);
            digest.Update(Bytes(piece), piece.size());
            if (!beside) continue;
            const std::string next = Piece(seed + 100, 64000);
            digest.HashBeside(other, Bytes(next), next.size());
            otherBytes += next;
        }
        EXPECT_EQ(digest.Result().ToUtf8(), "f079659128fb90cc2f3805f14ebf7998") << beside;
        if (!beside) continue;
        other.Final();
        char alone[33];
        CMD5Generator().Generate(otherBytes, alone);
        EXPECT_EQ(other.GenerateResult().ToUtf8(), alone);
    }
}

TEST(CMD5Deferred, NothingGivenIsTheEmptyDigest) {
    CMD5Deferred digest;
    CMD5Generator other;
    digest.HashBeside(other, nullptr, 0);
    EXPECT_EQ(digest.Result().ToUtf8(), "d41d8cd98f00b204e9800998ecf8427e");
}
