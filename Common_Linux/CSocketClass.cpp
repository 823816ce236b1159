#include "Common_Linux/CSocketClass.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "Common_Linux/CSocketReadWait.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ReceiveStepMs = 10;      // ReceiveTimeOut counts its time-out in these steps
constexpr auto PollHandOverPause = std::chrono::microseconds(100);
constexpr int PollHandOverTries = 10;  // pauses Send grants a poll thread in mid-look
constexpr int SendWaitMs = 10;         // one wait of DoSend for room in the send buffer
constexpr int StopLookMs = 50;         // longest wait between looks at the stop flag
// Dropping unread input takes at most this long, whatever the peer does.
constexpr auto DrainTimeLimit = std::chrono::milliseconds(10);

bool WouldBlock(int Fehler) { return Fehler == EAGAIN || Fehler == EWOULDBLOCK || Fehler == EINTR; }

// Milliseconds left until Deadline, rounded up so that no wait ends just
// short of it and has to be repeated with nothing to wait for.
int RemainingMs(Clock::time_point Deadline) {
    const auto Rest = Deadline - Clock::now();
    if (Rest <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Rest).count());
}

// The wait of ReceiveTimeOut: one 10 ms step plus one per full 10 ms of a
// time-out above 10 ms.
std::chrono::milliseconds ReceiveWait(int TimeOut) {
    const int Schritte = TimeOut > ReceiveStepMs ? TimeOut / ReceiveStepMs : 0;
    return std::chrono::milliseconds((Schritte + 1) * ReceiveStepMs);
}

// Thread-safe lookup of the first IPv4 address of a host name or dotted
// address; Fehler says why it failed.
bool ResolveIPv4(const CString& Name, in_addr& Adresse, std::string& Fehler) {
    addrinfo Hinweise{};
    Hinweise.ai_family = AF_INET;
    Hinweise.ai_socktype = SOCK_STREAM;
    addrinfo* Liste = nullptr;
    const int Ergebnis = ::getaddrinfo(Name.ToUtf8().c_str(), nullptr, &Hinweise, &Liste);
    if (Ergebnis != 0 || Liste == nullptr) {
        Fehler = std::string("host name not resolved: ") +
                 (Ergebnis == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(Ergebnis));
        return false;
    }
    Adresse = reinterpret_cast<const sockaddr_in*>(Liste->ai_addr)->sin_addr;
    ::freeaddrinfo(Liste);
    return true;
}

bool ValidPort(int Port) { return Port >= 0 && Port <= 65535; }

template <class Body>
void StartThread(std::thread& Thread, Body Koerper) {
    try {
        Thread = std::thread(Koerper);
    } catch (const std::system_error&) {
        // Without the thread the socket still works; only its reports are missing.
    }
}

// Asks a helper thread to end and waits until it has: its record lives in
// this object, so the thread must be gone before the object is.
template <class Record>
void StopThread(std::thread& Thread, Record& Daten) {
    if (!Thread.joinable()) return;
    Daten.ThreadEnd = true;
    Thread.join();
    Daten.IsRunning = false;
}

}  // namespace

CSocketClass::CSocketClass() : ListenAddress(htonl(INADDR_ANY)) {}

CSocketClass::~CSocketClass() { Close(); }

bool CSocketClass::Initialisiere(void* /*pDlg*/, bool IsServer, int ListenPort, bool /*ForwardSocket*/,
                                 int NumberListen, int MessageIDOnAccept,
                                 const StructSocketNewClientData* ClientData, bool TCP, bool LaunchPollThread) {
    Close();
    if (IsServer) return InitialisiereListening(ListenPort, NumberListen, MessageIDOnAccept);
    if (ClientData != nullptr) return InitialisiereAdopted(*ClientData, LaunchPollThread);
    return InitialisiereClient(TCP, LaunchPollThread);
}

// The part both thread records share: descriptor, hand-shake flags, queue.
template <class Record>
void CSocketClass::PrepareThreadRecord(Record& Daten) const {
    Daten.FileDescriptor = SocketFD;
    Daten.IsRunning = false;
    Daten.ThreadEnd = false;
    Daten.ThreadHasEnded = false;
    Daten.MessageQueueName = Reports.MessageQueueName;
    Daten.MessageQueueID = Reports.MessageQueueID;
}

bool CSocketClass::InitialisiereListening(int ListenPort, int NumberListen, int MessageIDOnAccept) {
    if (!ValidPort(ListenPort)) return false;
    SocketFD = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (SocketFD < 0 || !SetSocketSize(SocketFD)) return false;
    const int Ein = 1;
    if (::setsockopt(SocketFD, SOL_SOCKET, SO_REUSEPORT, &Ein, sizeof Ein) != 0) return false;
    SocketData = sockaddr_in{};
    SocketData.sin_family = AF_INET;
    SocketData.sin_addr.s_addr = ListenAddress;
    SocketData.sin_port = htons(static_cast<uint16_t>(ListenPort));
    if (::bind(SocketFD, reinterpret_cast<const sockaddr*>(&SocketData), sizeof SocketData) != 0) return false;
    if (::listen(SocketFD, NumberListen) != 0) return false;

    PrepareThreadRecord(AcceptThreadData);
    AcceptThreadData.MessageID = MessageIDOnAccept;
    StartThread(AcceptThread, [this] { CSocketThreads::AcceptLoop(AcceptThreadData); });
    return true;
}

bool CSocketClass::InitialisiereAdopted(const StructSocketNewClientData& ClientData, bool LaunchPollThread) {
    SocketFD = ClientData.FileDescriptor;
    SocketData = ClientData.ClientData;
    if (!SetSocketSize(SocketFD)) return false;
    return !LaunchPollThread || StartPollThread();
}

bool CSocketClass::InitialisiereClient(bool TCP, bool LaunchPollThread) {
    const int Typ = TCP ? SOCK_STREAM : SOCK_DGRAM;
    SocketFD = ::socket(AF_INET, Typ | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (SocketFD < 0 || !SetSocketSize(SocketFD)) return false;
    if (!TCP || !LaunchPollThread) return true;
    return StartPollThread();
}

bool CSocketClass::StartPollThread() {
    if (Reports.RXEventMessageID < 0 && Reports.CloseEventMessageID < 0) return false;
    PrepareThreadRecord(PollThreadData);
    PollThreadData.MessageIDRX = Reports.RXEventMessageID;
    PollThreadData.RXIdentifier = Reports.RXEventIdentifier;
    PollThreadData.MessageIDClose = Reports.CloseEventMessageID;
    PollThreadData.CloseIdentifier = Reports.CloseEventIdentifer;
    StartThread(PollThread, [this] { CSocketThreads::PollLoop(PollThreadData); });
    PollThreadLaunched = PollThread.joinable();
    return true;
}

bool CSocketClass::Connect(const CString& IPAdresse, int ConnectToPort, int TimeOut) {
    PeerName = IPAdresse.ToUtf8() + ":" + std::to_string(ConnectToPort);
    LastConnectError.clear();
    if (SocketFD < 0) {
        LastConnectError = "the socket is not initialised";
        return false;
    }
    if (IPAdresse.IsEmpty() || ConnectToPort <= 0 || ConnectToPort > 65535) {
        LastConnectError = IPAdresse.IsEmpty() ? "no host name" : "no valid port";
        return false;
    }
    SocketData = sockaddr_in{};
    if (!ResolveIPv4(IPAdresse, SocketData.sin_addr, LastConnectError)) return false;
    SocketData.sin_family = AF_INET;
    SocketData.sin_port = htons(static_cast<uint16_t>(ConnectToPort));
    if (::connect(SocketFD, reinterpret_cast<const sockaddr*>(&SocketData), sizeof SocketData) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) {
        LastConnectError = std::strerror(errno);
        return false;
    }
    return WaitConnected(TimeOut);
}

bool CSocketClass::ConnectTimeOut(const CString& IPAdresse, int ConnectToPort, int TimeOut) {
    return Connect(IPAdresse, ConnectToPort, TimeOut);
}

// Writable within the time-out and no pending error: a refused connection
// also reports writable, so the socket error decides.
// The wait looks at the stop flag at least every StopLookMs.
bool CSocketClass::WaitConnected(int TimeOut) {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeOut > 0 ? TimeOut : 0);
    pollfd Eintrag{SocketFD, POLLOUT, 0};
    int Ergebnis = 0;
    do {
        if (Stopping()) {
            LastConnectError = "stopped";
            return false;
        }
        Ergebnis = ::poll(&Eintrag, 1, std::min(RemainingMs(Deadline), StopLookMs));
    } while ((Ergebnis < 0 && errno == EINTR) || (Ergebnis == 0 && RemainingMs(Deadline) > 0));
    if (Ergebnis <= 0 || (Eintrag.revents & POLLOUT) == 0) {
        LastConnectError = Ergebnis < 0 ? std::strerror(errno)
                                        : "no answer within " + std::to_string(TimeOut) + " ms";
        return false;
    }
    int Fehler = 0;
    socklen_t Laenge = sizeof Fehler;
    if (::getsockopt(SocketFD, SOL_SOCKET, SO_ERROR, &Fehler, &Laenge) != 0) Fehler = errno;
    if (Fehler != 0) LastConnectError = std::strerror(Fehler);
    return Fehler == 0;
}

long CSocketClass::Send(const void* Buffer, long Bufferlength) {
    if (SocketFD < 0) return 0;
    if (!PollThreadLaunched) return GetSocketConnected() ? DoSend(Buffer, Bufferlength) : 0;
    PollThreadData.BlockOnWrite = true;
    WaitWhilePolling();
    const bool Frei = !PollThreadData.IsPolling && GetSocketConnected();
    const long Geschrieben = Frei ? DoSend(Buffer, Bufferlength) : 0;
    PollThreadData.BlockOnWrite = false;
    return Geschrieben;
}

// Gives a poll thread that is just looking at the socket a moment to finish.
void CSocketClass::WaitWhilePolling() const {
    int Pausen = 0;
    do {
        std::this_thread::sleep_for(PollHandOverPause);
    } while (PollThreadData.IsPolling && ++Pausen < PollHandOverTries);
}

// Sends everything unless the connection fails, as a blocking send loop
// would, without switching the descriptor's mode: when the send buffer is
// full it waits for room, 10 ms at a time. A peer that takes nothing during
// SendRetryLimit such waits in a row (it does not read, or is gone without a
// word) ends the loop, and so does the stop flag.
long CSocketClass::DoSend(const void* Buffer, long Bufferlength) {
    if (SocketFD < 0 || Buffer == nullptr) return 0;
    const char* Daten = static_cast<const char*>(Buffer);
    long Gesamt = 0;
    int Versuche = 0;
    while (Gesamt < Bufferlength) {
        const ssize_t Anzahl = ::send(SocketFD, Daten + Gesamt, static_cast<size_t>(Bufferlength - Gesamt),
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Anzahl > 0) {
            Gesamt += Anzahl;
            Versuche = 0;
        } else if (Anzahl == 0 || !WouldBlock(errno) || Stopping() || ++Versuche > SendRetryLimit ||
                   !WaitWritable()) {
            break;
        }
    }
    return Gesamt;
}

// Waits up to 10 ms for room to send. False only when poll fails or reports
// the descriptor unusable; room, an error for the next send to report or
// the end of the wait all return true.
bool CSocketClass::WaitWritable() const {
    pollfd Eintrag{SocketFD, POLLOUT, 0};
    const int Ergebnis = ::poll(&Eintrag, 1, SendWaitMs);
    if (Ergebnis < 0) return errno == EINTR;
    return (Eintrag.revents & POLLNVAL) == 0;
}

bool CSocketClass::Stopping() const { return StopFlag != nullptr && StopFlag->load(); }

long CSocketClass::ReceiveTimeOut(void* Daten, long DatenGroesse, int TimeOut) {
    if (SocketFD < 0) return 0;
    if (DatenGroesse < 0) return -1;
    if (Daten == nullptr) {
        std::this_thread::sleep_for(ReceiveWait(TimeOut));
        return 0;
    }
    WaitForBytes(Daten, DatenGroesse, TimeOut);
    const long Gelesen = ::recv(SocketFD, Daten, static_cast<size_t>(DatenGroesse), MSG_DONTWAIT);
    PollThreadData.DataReceived = false;
    return Gelesen;
}

long CSocketClass::DiscardPending() { return Drain(); }

// Reads and drops what the socket holds now. Bounded by bytes and by time
// and never waiting for more: a peer that trickles or floods cannot keep it
// going.
long CSocketClass::Drain() {
    if (SocketFD < 0) return 0;
    const auto Deadline = Clock::now() + DrainTimeLimit;
    char Abfall[4096];
    long Gesamt = 0;
    while (Gesamt < DrainLimit && Clock::now() < Deadline) {
        const size_t Stueck = static_cast<size_t>(std::min<long>(sizeof Abfall, DrainLimit - Gesamt));
        const ssize_t n = ::recv(SocketFD, Abfall, Stueck, MSG_DONTWAIT);
        if (n <= 0) break;
        Gesamt += n;
    }
    PollThreadData.DataReceived = false;
    return Gesamt;
}

// Waits until DatenGroesse bytes are there, the time is up or the peer has
// closed (nothing more can come then, so waiting on would not change the
// result). Between looks it sleeps until new data arrives. The look counts
// the bytes without copying them (MSG_TRUNC), so an answer arriving in many
// pieces is not copied again for every piece.
void CSocketClass::WaitForBytes(void* Daten, long DatenGroesse, int TimeOut) {
    const auto Deadline = Clock::now() + ReceiveWait(TimeOut);
    const int Blick = MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT;
    bool Offen = true;
    for (;;) {
        const ssize_t Da = ::recv(SocketFD, Daten, static_cast<size_t>(DatenGroesse), Blick);
        if (Da >= DatenGroesse) return;
        if (!Offen || Da == 0 || (Da < 0 && !WouldBlock(errno))) return;
        const int Rest = RemainingMs(Deadline);
        if (Rest <= 0 || Stopping()) return;
        Offen = ReadWait.Wait(SocketFD, StopFlag != nullptr ? std::min(Rest, StopLookMs) : Rest);
    }
}

bool CSocketClass::SetSocketBlockingEnabled(bool blocking) {
    if (SocketFD < 0) return false;
    const int Flags = ::fcntl(SocketFD, F_GETFL, 0);
    if (Flags < 0) return false;
    const int Neu = blocking ? (Flags & ~O_NONBLOCK) : (Flags | O_NONBLOCK);
    return ::fcntl(SocketFD, F_SETFL, Neu) == 0;
}

// A hang-up already reported counts; nothing is waited for.
bool CSocketClass::GetSocketConnected() {
    if (SocketFD < 0) return false;
    pollfd Eintrag{SocketFD, POLLRDHUP, 0};
    return !(::poll(&Eintrag, 1, 0) > 0 && (Eintrag.revents & (POLLRDHUP | POLLHUP)) != 0);
}

bool CSocketClass::HoleConnected() { return GetSocketConnected(); }

bool CSocketClass::SetSocketSize(int FileDesc) {
    const int Wert = 64100;  // any non-zero value switches port sharing on
    return ::setsockopt(FileDesc, SOL_SOCKET, SO_REUSEPORT, &Wert, sizeof Wert) == 0;
}

void CSocketClass::SetzeFehlermeldungen(bool /*value*/) {}

void CSocketClass::SetMessageQueue(const CString& Name, int ID) {
    Reports.MessageQueueName = Name;
    Reports.MessageQueueID = ID;
}

void CSocketClass::SetMessageIDs(int RXMsgID, int RXID, int CloseMsg, int CloseID) {
    Reports.RXEventMessageID = RXMsgID;
    Reports.RXEventIdentifier = RXID;
    Reports.CloseEventMessageID = CloseMsg;
    Reports.CloseEventIdentifer = CloseID;
}

void CSocketClass::SetListenAddress(in_addr_t Address) { ListenAddress = Address; }

int CSocketClass::GetLocalPort() const {
    sockaddr_in Lokal{};
    socklen_t Laenge = sizeof Lokal;
    if (SocketFD < 0 || ::getsockname(SocketFD, reinterpret_cast<sockaddr*>(&Lokal), &Laenge) != 0) return 0;
    return ntohs(Lokal.sin_port);
}

void CSocketClass::Close() {
    StopThread(AcceptThread, AcceptThreadData);
    StopThread(PollThread, PollThreadData);
    PollThreadLaunched = false;
    if (SocketFD < 0) return;
    const linger Sofort{1, 0};  // reset the connection instead of lingering
    ::setsockopt(SocketFD, SOL_SOCKET, SO_LINGER, &Sofort, sizeof Sofort);
    Drain();
    ::shutdown(SocketFD, SHUT_RDWR);
    ReadWait.Reset();
    ::close(SocketFD);
    SocketFD = -1;
}
