/*
 * Runs the connection side of the server setup protocol: one TCP connection, and on it one request
 * and one answer at a time. A command builds its frame in TXBuffer, SendFrame drops leftover input
 * and sends it, and ReceiveAnswer puts the answer into RXBuffer, where it is checked and read in
 * place. The next answer overwrites RXBuffer, so a command must be done with it before another
 * request goes out. Connect has to succeed first; without it the commands return false and send
 * nothing.
 */
#include "Common/Setup/CNetzwerkHandlingSetup.h"

#include <chrono>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/CPacketFrame.h"
#include "Common/CSetupPayload.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::uint8_t PingPayload[2] = {0xCC, 0x33};
constexpr std::size_t PingAnswerLength = 7;
constexpr int PingTimeOutMs = 5000;
constexpr std::size_t KeyAnswerSize = 250;
constexpr int KeyTimeOutMs = 1000;
constexpr std::size_t KeyAnswerMinimum = 5;

// Returns at least 1, so a read begun at or after the deadline still gets a millisecond to collect
// bytes that have already arrived.
int RemainingMs(Clock::time_point Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 1;
}

}  // namespace

bool CNetzwerkHandlingSetup::InitSocket(void* pDlg) {
    if (!IsSocketInit) IsSocketInit = Socket.Initialisiere(pDlg, false, 0, false, 5, 0, nullptr, true, false);
    return IsSocketInit;
}

bool CNetzwerkHandlingSetup::Connect(const CString& Address, int ListenPort, void* pDlg,
                                     int TimeOut) {
    IsConnected = false;
    if (WasConnected || !InitSocket(pDlg)) return false;
    Socket.SetzeFehlermeldungen(false);
    // A failed attempt leaves WasConnected false, so the same object may try again; only a
    // successful one uses it up.
    if (!Socket.ConnectTimeOut(Address, ListenPort, TimeOut)) return false;
    IsConnected = true;
    WasConnected = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(SettlePauseMs));
    return true;
}

void CNetzwerkHandlingSetup::Disconnect() {
    if (IsConnected) Socket.Close();
    IsConnected = false;
}

bool CNetzwerkHandlingSetup::CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length) {
    return CPacketFrame::CheckIncommingPacket(Data, Length);
}

std::uint8_t CNetzwerkHandlingSetup::CalculateChecksum(const std::uint8_t* Data,
                                                       std::size_t Length) {
    return CPacketFrame::CalculateChecksum(Data, Length);
}

bool CNetzwerkHandlingSetup::SendRequest(std::uint8_t Command, const std::uint8_t* Payload,
                                         std::size_t Length) {
    return SendFrame(CPacketFrame::BuildShort(TXBuffer, Command, Payload, Length));
}

// What is left of an earlier answer that was given up is dropped first, so
// it cannot be taken for the answer to this request.
bool CNetzwerkHandlingSetup::SendFrame(std::size_t Size) {
    if (Size == 0) return false;
    Socket.DiscardPending();
    return Socket.Send(TXBuffer, static_cast<long>(Size)) > 0;
}

// Reads the header, then as much of the frame as it announces, at most
// ReadSize bytes in all and within TimeOutMs: a complete answer is taken at
// once instead of waiting out the time-out for bytes that never come, and
// so is what is left once the server has hung up. Returns the bytes read
// (0 or less: none).
long CNetzwerkHandlingSetup::ReceiveAnswer(std::size_t ReadSize, int TimeOutMs) {
    // Both reads share this deadline: if the header takes 600 of 1000 ms, about 400 ms remain for
    // the rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOutMs);
    auto wait = [&] { return Socket.GetSocketConnected() ? RemainingMs(deadline) : 1; };
    const long header = static_cast<long>(CPacketFrame::HeaderLength);
    long got = Socket.ReceiveTimeOut(RXBuffer, header, wait());
    if (got < header) return got;
    std::size_t want = RXBuffer[3] + CPacketFrame::FrameOverhead;
    // The length byte comes from the other side, so the read is capped at ReadSize, which must not
    // exceed the size of RXBuffer.
    if (want > ReadSize) want = ReadSize;
    if (want <= CPacketFrame::HeaderLength) return got;
    const long rest = Socket.ReceiveTimeOut(RXBuffer + header, static_cast<long>(want) - header, wait());
    // A failed second read still reports the header bytes; the callers' length checks then decide.
    return rest > 0 ? got + rest : got;
}

bool CNetzwerkHandlingSetup::Exchange(std::uint8_t Command, const std::uint8_t* Payload,
                                      std::size_t Length, const AnswerRule& Rule) {
    if (!IsConnected || !SendRequest(Command, Payload, Length)) return false;
    const long got = ReceiveAnswer(Rule.ReadSize, Rule.TimeOutMs);
    // Strictly more than Minimum: a Minimum of 5 needs at least 6 bytes.
    return got > static_cast<long>(Rule.Minimum) &&
           CheckIncommingPacket(RXBuffer, static_cast<std::size_t>(got));
}

bool CNetzwerkHandlingSetup::AnswerStatus(std::uint8_t A, std::uint8_t B, std::uint8_t C) const {
    // Byte 3 is the announced payload length, so A = 0x02 asks for two payload bytes, which are B
    // and C.
    return RXBuffer[3] == A && RXBuffer[4] == B && RXBuffer[5] == C;
}

bool CNetzwerkHandlingSetup::CommandPing(CString* Error) {
    if (!IsConnected) return false;
    if (!SendRequest(PacketCommand::Ping, PingPayload, sizeof PingPayload)) {
        if (Error) *Error = Language.Network_UnableSendCommand;
        return false;
    }
    const long got = ReceiveAnswer(PingAnswerLength, PingTimeOutMs);
    // The tests go from length to frame to content, and the first one that fails picks the
    // message. A null entry after them means the server sent the ping payload back unchanged.
    CString CLanguage::*entry = nullptr;
    if (got < static_cast<long>(PingAnswerLength))
        entry = &CLanguage::Network_NoAnswerServer;
    else if (!CheckIncommingPacket(RXBuffer, static_cast<std::size_t>(got)))
        entry = &CLanguage::Network_CorruptAnswerServer;
    else if (!AnswerStatus(0x02, PingPayload[0], PingPayload[1]))
        entry = &CLanguage::Network_PayloadError;
    if (!entry) return true;
    if (Error) *Error = Language.*entry;
    return false;
}

bool CNetzwerkHandlingSetup::GetGlobalKey(CString& Key, const std::uint8_t* EncryptionKey) {
    Key.Empty();
    // The last 0 has no effect, as Exchange does not look at MaxEncrypted; only ExchangeEncrypted
    // does.
    const AnswerRule rule{KeyAnswerSize, KeyTimeOutMs, KeyAnswerMinimum, 0};
    if (!Exchange(PacketCommand::GetGlobalKey, nullptr, 0, rule)) return false;
    Key = CSetupPayload::ReadGlobalKeyAnswer(RXBuffer + CPacketFrame::HeaderLength, RXBuffer[3],
                                             EncryptionKey);
    return true;
}
