// Feeds arbitrary bytes to the client's handling of answer frames: the
// frame check, the status test, the login answer and the session-key
// answer. None of them may read beyond the bytes given or accept a frame
// whose checksum does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSessionKey.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // An exact-size copy, so that any read beyond Size is caught.
    std::vector<std::uint8_t> frame(Data, Data + Size);
    const std::uint8_t* bytes = frame.data();

    CFrameView view;
    bool accepted = CPacketFrame::CheckAnswer(bytes, Size, view);
    if (accepted != CPacketFrame::CheckIncommingPacket(bytes, Size)) std::abort();
    if (accepted) {
        if (view.FrameLength > Size || view.PayloadLength + 5 != view.FrameLength) std::abort();
        if (CPacketFrame::CalculateChecksum(bytes, view.FrameLength) != 0) std::abort();
    }
    CPacketFrame::HasStatus(bytes, Size, PacketStatus::Ok);

    std::uint8_t status = 0;
    CString hash;
    if (CLoginPayload::ReadAnswer(bytes, Size, status, hash) &&
        hash.GetLength() != static_cast<int>(CLoginPayload::HashLength))
        std::abort();

    if (accepted && view.PayloadLength == CSessionKey::KeyLength &&
        !CSessionKey::IsBackupRefusal(view.Payload)) {
        const std::uint8_t secret[CSessionKey::KeyLength] = {};
        std::uint8_t key[CSessionKey::KeyLength];
        CSessionKey::ReadAnswerBlock(secret, view.Payload, key);
    }
    return 0;
}
