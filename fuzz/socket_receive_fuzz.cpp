// Drives one exchange of the client (CServerConnection::TXAttempt: drop
// stale input, send the request, receive and check the answer) over a real
// loopback connection whose server side is a peer sending arbitrary bytes
// in arbitrary pieces, with short pauses between them, then closing.
//
// Input: byte 0 bit 0 = CheckRXLength, byte 1 = MinRXLength, byte 2 = the
// length of the stale bytes that wait before the request; then the stale
// bytes; then pieces, each a length byte, a pause byte (0: none, 1: yield,
// 2: 50 µs, 3: 200 µs) and that many bytes. Nothing may crash, hang, read
// beyond the buffers, or accept an answer that does not check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common_Linux/CSocketClass.h"
#include "fuzz/FuzzLoopback.h"

namespace {

constexpr std::uint8_t Command = PacketCommand::ServerAvailable;
constexpr int AnswerTimeOutMs = 2000;  // never reached: the peer closes after its pieces

// The protocol object's connection, whose one exchange is driven by hand.
class FuzzNetwork : public CNetzwerkHandling {
public:
    using CNetzwerkHandling::Connection;
};

struct Piece {
    std::vector<std::uint8_t> Bytes;
    int Pause;
};

void PauseFor(int Kind) {
    if (Kind == 1) sched_yield();
    if (Kind == 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (Kind == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool SendAll(int Fd, const std::uint8_t* Data, std::size_t Length) {
    while (Length > 0) {
        const ssize_t n = ::send(Fd, Data, Length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        Data += n;
        Length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The peer: reads the request, then sends the pieces and closes its side.
void Serve(int Fd, std::size_t RequestLength, const std::vector<Piece>& Pieces) {
    std::vector<std::uint8_t> request(RequestLength);
    std::size_t got = 0;
    while (got < RequestLength) {
        const ssize_t n = ::recv(Fd, request.data() + got, RequestLength - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    for (const Piece& piece : Pieces) {
        PauseFor(piece.Pause);
        if (!SendAll(Fd, piece.Bytes.data(), piece.Bytes.size())) break;
    }
    ::shutdown(Fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 3) return 0;
    const bool checkLength = (Data[0] & 1) != 0;
    const unsigned int minLength = Data[1];
    std::size_t at = 3;
    const std::size_t staleLength = std::min<std::size_t>(Data[2], Size - at);
    const std::uint8_t* stale = Data + at;
    at += staleLength;
    std::vector<Piece> pieces;
    std::size_t answerBytes = 0;
    while (at + 2 <= Size) {
        const std::size_t length = std::min<std::size_t>(Data[at], Size - at - 2);
        pieces.push_back({std::vector<std::uint8_t>(Data + at + 2, Data + at + 2 + length), Data[at + 1] % 4});
        answerBytes += length;
        at += 2 + length;
    }

    FuzzNetwork network;
    auto* socket = new CSocketClass;
    network.SetSocket(socket);  // owned and closed by the protocol object
    if (!network.Init() || !socket->Connect(L"127.0.0.1", FuzzLoopback::Port(), 1000)) std::abort();
    const int peer = FuzzLoopback::Accept();
    if (peer < 0) std::abort();
    if (!SendAll(peer, stale, staleLength)) std::abort();

    CServerConnection& link = network.Connection();
    const unsigned int requestLength =
        static_cast<unsigned int>(CPacketFrame::BuildShort(link.TX(), Command, 0xCC, 0x33));
    std::thread server(Serve, peer, requestLength, std::cref(pieces));
    unsigned int received = 0;
    const bool answered = link.TXAttempt(socket, L"Fuzz", Command, requestLength, minLength,
                                         received, AnswerTimeOutMs, checkLength, false);
    socket->Close();  // while the peer may still be sending: must not wait for it
    server.join();
    ::close(peer);

    // Stale bytes are normally dropped before the request; all a receive
    // can hold is what the peer sent.
    if (received > CNetzwerkHandling::BufferSize || received > staleLength + answerBytes) std::abort();
    if (answered &&
        (!CPacketFrame::CheckIncommingPacket(link.RX(), received) || link.RX()[2] != Command))
        std::abort();
    return 0;
}
