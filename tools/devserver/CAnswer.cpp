/*
 * Gathers the bytes of a reply: Frame and Status add answer frames to Bytes, and Spoil then
 * damages or discards what is there, so it has to run after the frames it is meant for.
 */
#include "tools/devserver/CAnswer.h"

#include "Common/CPacketFrame.h"

void CAnswer::Clear() {
    Bytes.clear();
    CloseConnection = false;
}

void CAnswer::Frame(std::uint8_t Command, const std::uint8_t* Payload, std::size_t Length) {
    // A longer payload is cut off without notice, which keeps the frame within the buffer below.
    if (Length > CPacketFrame::MaxShortPayload) Length = CPacketFrame::MaxShortPayload;
    std::uint8_t frame[CPacketFrame::MaxShortPayload + CPacketFrame::FrameOverhead];
    Append(frame, CPacketFrame::BuildAnswer(frame, Command, Payload, Length));
}

void CAnswer::Status(std::uint8_t Command, const std::uint8_t Status[2]) {
    Frame(Command, Status, 2);
}

void CAnswer::Append(const std::uint8_t* Data, std::size_t Length) {
    Bytes.insert(Bytes.end(), Data, Data + Length);
}

void CAnswer::Spoil(CFaultKind Kind) {
    if (Kind == CFaultKind::NoAnswer) Bytes.clear();
    if (Kind == CFaultKind::Drop) {
        Bytes.clear();
        CloseConnection = true;
    }
    if (Bytes.size() < CPacketFrame::FrameOverhead) return;
    // Bytes[3] is the payload length of the first frame, whose checksum follows the payload; later
    // frames stay untouched.
    const std::size_t checksum = CPacketFrame::HeaderLength + Bytes[3];
    if (checksum >= Bytes.size()) return;
    if (Kind == CFaultKind::WrongChecksum) Bytes[checksum] ^= 0xFF;
    if (Kind == CFaultKind::WrongCommandID) {
        // Only the ID is wrong: the checksum matches the changed frame.
        Bytes[2] ^= 0x80;
        Bytes[checksum] = CPacketFrame::CalculateChecksum(Bytes.data(), checksum);
    }
}
