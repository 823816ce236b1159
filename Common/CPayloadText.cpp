/*
 * Recovers a request's text and cuts it into fields when the lengths are known only modulo 256.
 * Decrypt settles the byte length from the padded size, and Split, given the resulting text,
 * settles the character lengths. Both try candidate lengths against what is really there.
 */
#include "Common/CPayloadText.h"

#include <string>

#include "Common/Crypto/CAES.h"

namespace {

bool SplitFrom(const std::wstring& Text, const std::vector<std::size_t>& Counts,
               std::size_t Index, std::size_t Start, std::vector<CString>& Fields) {
    if (Index == Counts.size()) return Start == Text.size();
    // Count 44 may mean 44, 300, 556 and so on; the shortest is tried first, and a dead end
    // further on returns here for the next.
    for (std::size_t count = Counts[Index] % 256; Start + count <= Text.size(); count += 256) {
        Fields[Index] = CString(Text.substr(Start, count));
        if (SplitFrom(Text, Counts, Index + 1, Start + count, Fields)) return true;
    }
    return false;
}

}  // namespace

bool CPayloadText::Decrypt(const CFrameView& Request, CAES& Aes, std::size_t Header,
                           std::size_t CountAt, std::size_t Filler,
                           std::vector<std::uint8_t>& Plain, CString& Text) {
    Plain.assign(Request.PayloadLength + 1, 0);
    const std::size_t length =
        CPacketFrame::DecryptPayload(Aes, Request.Payload, Request.PayloadLength, Plain.data(), 0);
    if (length < Header + Filler || CountAt >= Header) return false;
    CPacketFrame::Unscramble(Plain.data(), Header);
    // The largest byte count that fits the padded length and matches the
    // count byte.
    std::size_t n = length - Header - Filler;
    while (n > 0 && n % 256 != Plain[CountAt]) --n;
    // With length 320, header 10 and filler 5 the search starts at 305. Count byte 44 stops at
    // 300; 60 stops at 60, leaving over a block unexplained, and fails.
    if (n % 256 != Plain[CountAt] || Header + n + Filler + CAES::BlockSize <= length) return false;
    for (std::size_t i = Header; i < Header + n; ++i) Plain[i] ^= Plain[0];
    Text = CString::FromUtf8(std::string(reinterpret_cast<char*>(Plain.data() + Header), n));
    return true;
}

bool CPayloadText::Split(const CString& Text, const std::vector<std::size_t>& Counts,
                         std::vector<CString>& Fields) {
    Fields.assign(Counts.size(), CString());
    return SplitFrom(Text.toString(), Counts, 0, 0, Fields);
}
