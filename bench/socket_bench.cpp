// Throughput of request/answer exchanges over loopback, one 64000-byte chunk
// per exchange, the way file transfers move data. CSocketClass is measured
// beside a plain blocking send/recv loop (the yardstick) and beside a reader
// that waits in fixed 10 ms sleeps, as a peek-and-sleep receive would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Common_Linux/CSocketClass.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long ChunkSize = 64000;
constexpr long RequestSize = 16;
constexpr auto RunTime = std::chrono::milliseconds(1500);

// send may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL makes
// a closed peer an error return here instead of a SIGPIPE that ends the benchmark.
bool SendAll(int Fd, const char* Data, long Size) {
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, static_cast<size_t>(Size), MSG_NOSIGNAL);
        if (n <= 0) return false;
        Data += n;
        Size -= n;
    }
    return true;
}

// MSG_WAITALL blocks until Size bytes are there; a hang-up or error gives a smaller count or -1,
// and so false.
bool ReceiveAll(int Fd, char* Data, long Size) {
    return ::recv(Fd, Data, static_cast<size_t>(Size), MSG_WAITALL) == Size;
}

// Answers every request of RequestIn bytes with AnswerOut bytes until the
// client hangs up.
class EchoPeer {
public:
    // Port 0 lets the kernel pick a free port, which getsockname reads back. The socket already
    // listens when the constructor returns, so a client can connect before the worker reaches
    // accept.
    EchoPeer(long RequestIn, long AnswerOut) {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        ::bind(Listener, reinterpret_cast<sockaddr*>(&Address), Length);
        ::listen(Listener, 1);
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length);
        PortNumber = ntohs(Address.sin_port);
        Worker = std::thread([this, RequestIn, AnswerOut] { Serve(RequestIn, AnswerOut); });
    }
    // Blocks until Serve returns, which takes a client that has connected and then closed its
    // socket, so close the client's side before the peer goes out of scope.
    ~EchoPeer() {
        Worker.join();
        ::close(Listener);
    }
    int Port() const { return PortNumber; }

private:
    // Serves a single connection. The hang-up shows as a short ReceiveAll, which ends the loop.
    void Serve(long RequestIn, long AnswerOut) {
        const int Fd = ::accept(Listener, nullptr, nullptr);
        std::vector<char> In(static_cast<size_t>(RequestIn)), Out(static_cast<size_t>(AnswerOut), 'a');
        while (ReceiveAll(Fd, In.data(), RequestIn) && SendAll(Fd, Out.data(), AnswerOut)) {
        }
        ::close(Fd);
    }

    int Listener = -1;
    int PortNumber = 0;
    std::thread Worker;
};

int PlainConnect(int Port) {
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    return Fd;
}

// One exchange: send Out bytes, receive In bytes; false on any shortfall.
using Exchange = std::function<bool(const char* Out, long OutSize, char* In, long InSize)>;

// Runs exchanges for about RunTime (or MaxExchanges) and returns MB/s of chunk data.
double Measure(const Exchange& Step, long OutSize, long InSize, int MaxExchanges = 1 << 30) {
    std::vector<char> Out(static_cast<size_t>(OutSize), 'r'), In(static_cast<size_t>(InSize));
    long Exchanges = 0;
    const auto Start = Clock::now();
    // The clock is read between exchanges, so one that has begun is finished and counted even if
    // it runs past RunTime; Seconds below includes that overrun.
    while (Clock::now() - Start < RunTime && Exchanges < MaxExchanges) {
        if (!Step(Out.data(), OutSize, In.data(), InSize)) {
            std::fprintf(stderr, "exchange %ld failed\n", Exchanges);
            return 0;
        }
        ++Exchanges;
    }
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    // Only the chunk counts, not the 16-byte side, so both directions compare directly: 1500
    // exchanges in 1.5 s are 96,000,000 bytes, or 64 MB/s.
    return static_cast<double>(Exchanges) * ChunkSize / Seconds / 1e6;
}

double MeasurePlain(long OutSize, long InSize) {
    // The peer mirrors the client: what the client sends is the peer's request size, what it
    // receives the answer size.
    EchoPeer Peer(OutSize, InSize);
    const int Fd = PlainConnect(Peer.Port());
    const double Rate = Measure(
        [Fd](const char* Out, long OutLen, char* In, long InLen) {
            return SendAll(Fd, Out, OutLen) && ReceiveAll(Fd, In, InLen);
        },
        OutSize, InSize);
    ::close(Fd);
    return Rate;
}

double MeasureSocketClass(long OutSize, long InSize) {
    EchoPeer Peer(OutSize, InSize);
    CSocketClass Socket;
    Socket.Initialisiere(nullptr, false, 0, false, 5, 0, nullptr, true, false);
    if (!Socket.Connect(L"127.0.0.1", Peer.Port(), 1000)) return 0;
    const double Rate = Measure(
        [&Socket](const char* Out, long OutLen, char* In, long InLen) {
            // Both calls must report the full count; a partial send or receive fails the exchange
            // and makes the whole rate 0.
            return Socket.Send(Out, OutLen) == OutLen && Socket.ReceiveTimeOut(In, InLen, 5000) == InLen;
        },
        OutSize, InSize);
    Socket.Close();
    return Rate;
}

// A receive that looks, and sleeps 10 ms whenever the answer is not complete.
double MeasureSteppedWait(long OutSize, long InSize) {
    EchoPeer Peer(OutSize, InSize);
    const int Fd = PlainConnect(Peer.Port());
    // An exchange that sleeps even once takes at least 10 ms, which holds the rate below 64000
    // bytes / 10 ms = 6.4 MB/s. The cap of 150 such exchanges comes to about the same 1.5 s as
    // RunTime.
    const double Rate = Measure(
        [Fd](const char* Out, long OutLen, char* In, long InLen) {
            if (!SendAll(Fd, Out, OutLen)) return false;
            // MSG_PEEK leaves the bytes queued, so each look counts everything that has arrived so
            // far. With nothing there yet recv returns -1, which is also below InLen and leads to
            // another sleep.
            while (::recv(Fd, In, static_cast<size_t>(InLen), MSG_PEEK | MSG_DONTWAIT) < InLen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The whole answer is queued by now, so this read takes it off the queue without
            // waiting; left there, it would satisfy the next exchange's peek too early.
            return ::recv(Fd, In, static_cast<size_t>(InLen), MSG_DONTWAIT) == InLen;
        },
        OutSize, InSize, 150);
    ::close(Fd);
    return Rate;
}

void Report(const char* Direction, long OutSize, long InSize) {
    // The three run one after another, each with its own peer, so they do not compete for the
    // processor. A ratio above 1 means CSocketClass was faster than the plain loop; a failed plain
    // run prints 0.00 instead of dividing by zero.
    const double Plain = MeasurePlain(OutSize, InSize);
    const double Ours = MeasureSocketClass(OutSize, InSize);
    const double Stepped = MeasureSteppedWait(OutSize, InSize);
    std::printf("%-9s plain send/recv %8.1f MB/s   CSocketClass %8.1f MB/s (ratio %.2f)   10 ms steps %6.1f MB/s\n",
                Direction, Plain, Ours, Plain > 0 ? Ours / Plain : 0.0, Stepped);
}

}  // namespace

int main() {
    std::printf("Exchanges of one %ld-byte chunk each over 127.0.0.1\n", ChunkSize);
    Report("download", RequestSize, ChunkSize);  // short request, chunk as answer
    Report("upload", ChunkSize, RequestSize);    // chunk as request, short answer
    return 0;
}
