#include "tools/devserver/CRequestText.h"

#include <string>

#include "Common/CPacketFrame.h"
#include "Common/Crypto/CAES.h"
#include "tools/devserver/CCommandContext.h"

namespace {

constexpr std::size_t Block = 16;

bool SplitFrom(const std::wstring& Text, const std::vector<std::size_t>& Counts,
               std::size_t Index, std::size_t Start, std::vector<CString>& Fields) {
    if (Index == Counts.size()) return Start == Text.size();
    for (std::size_t count = Counts[Index] % 256; Start + count <= Text.size(); count += 256) {
        Fields[Index] = CString(Text.substr(Start, count));
        if (SplitFrom(Text, Counts, Index + 1, Start + count, Fields)) return true;
    }
    return false;
}

}  // namespace

bool CRequestText::Decrypt(const CCommandContext& Context, std::size_t Header,
                           std::size_t CountAt, std::size_t Filler,
                           std::vector<std::uint8_t>& Plain, CString& Text) {
    const CFrameView& request = Context.Request;
    Plain.assign(request.PayloadLength + 1, 0);
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Context.State.SessionKey));
    const std::size_t length =
        CPacketFrame::DecryptPayload(aes, request.Payload, request.PayloadLength, Plain.data(), 0);
    if (length < Header + Filler || CountAt >= Header) return false;
    CPacketFrame::Unscramble(Plain.data(), Header);
    // The largest byte count that fits the padded length and matches the
    // count byte.
    std::size_t n = length - Header - Filler;
    while (n > 0 && n % 256 != Plain[CountAt]) --n;
    if (n % 256 != Plain[CountAt] || Header + n + Filler + Block <= length) return false;
    for (std::size_t i = Header; i < Header + n; ++i) Plain[i] ^= Plain[0];
    Text = CString::FromUtf8(std::string(reinterpret_cast<char*>(Plain.data() + Header), n));
    return true;
}

bool CRequestText::Split(const CString& Text, const std::vector<std::size_t>& Counts,
                         std::vector<CString>& Fields) {
    Fields.assign(Counts.size(), CString());
    return SplitFrom(Text.toString(), Counts, 0, 0, Fields);
}
