#include "Common_Linux/CSocketThreads.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "Common_Linux/CMessageQueue.h"

namespace {

// The longest a thread goes without looking at its ThreadEnd flag.
constexpr int LookIntervalMs = 100;
// Pause while the owner has not yet read the data last reported, or sends.
constexpr auto OwnerBusyPause = std::chrono::milliseconds(10);

void Pause(std::chrono::milliseconds Dauer) { std::this_thread::sleep_for(Dauer); }

bool WouldBlock(int Fehler) { return Fehler == EAGAIN || Fehler == EWOULDBLOCK || Fehler == EINTR; }

// Send-only handle on the queue a thread record names.
template <class Record>
void OpenQueue(CMessageQueue& Queue, const Record& Daten) {
    Queue.Init(Daten.MessageQueueName.ToUtf8().c_str(), Daten.MessageQueueID);
}

// A record the queue cannot take is disposed of by the queue's release policy.
void PostIdentifier(CMessageQueue& Queue, int MessageID, int Identifier) {
    Queue.SendMessage(new StructSocketMessageData{Identifier}, static_cast<unsigned long>(MessageID));
}

bool AcceptOne(StructSocketAcceptThreadData& Daten, CMessageQueue& Queue) {
    auto Neu = std::make_unique<StructSocketNewClientData>();
    Neu->ClientDataLen = sizeof Neu->ClientData;
    Neu->FileDescriptor = ::accept4(Daten.FileDescriptor, reinterpret_cast<sockaddr*>(&Neu->ClientData),
                                    &Neu->ClientDataLen, SOCK_CLOEXEC);
    if (Neu->FileDescriptor < 0) return false;
    Queue.SendMessage(Neu.release(), static_cast<unsigned long>(Daten.MessageID));
    return true;
}

// One poll thread's view of its connection.
class CPollWatch {
public:
    explicit CPollWatch(StructSocketPollThreadData& Record) : Daten(Record) { OpenQueue(Queue, Daten); }

    void Pass() {
        if (Daten.DataReceived || Daten.BlockOnWrite) {
            Pause(OwnerBusyPause);
            return;
        }
        Daten.IsPolling = true;
        if (Daten.MessageIDRX >= 0) LookForData();
        Daten.IsPolling = false;
        WaitForEvent();
    }

private:
    void LookForData() {
        char Byte;
        const ssize_t Anzahl = ::recv(Daten.FileDescriptor, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (Anzahl > 0) {
            Daten.DataReceived = true;
            PostIdentifier(Queue, Daten.MessageIDRX, Daten.RXIdentifier);
        } else if (Anzahl == 0 || !WouldBlock(errno)) {
            InputEnded = true;
        }
    }

    // Sleeps until data arrives or the peer closes, at most LookIntervalMs.
    // Readability is only asked for while it can still announce new data,
    // so an ended connection never makes poll return at once again and again.
    void WaitForEvent() {
        const bool WantClose = Daten.MessageIDClose > 0 && !CloseReported;
        short Events = 0;
        if (Daten.MessageIDRX >= 0 && !InputEnded && !Daten.DataReceived) Events |= POLLIN;
        if (WantClose) Events |= POLLRDHUP;
        if (Events == 0) {
            Pause(std::chrono::milliseconds(LookIntervalMs));
            return;
        }
        pollfd Eintrag{Daten.FileDescriptor, Events, 0};
        if (::poll(&Eintrag, 1, LookIntervalMs) <= 0) return;
        if ((Eintrag.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
        InputEnded = true;
        if (WantClose) {
            PostIdentifier(Queue, Daten.MessageIDClose, Daten.CloseIdentifier);
            CloseReported = true;
        }
    }

    StructSocketPollThreadData& Daten;
    CMessageQueue Queue;
    bool InputEnded = false;  // end of input or an error seen: POLLIN would stay set
    bool CloseReported = false;
};

}  // namespace

void CSocketThreads::AcceptLoop(StructSocketAcceptThreadData& Daten) {
    Daten.IsRunning = true;
    try {
        CMessageQueue Queue;
        OpenQueue(Queue, Daten);
        while (!Daten.ThreadEnd) {
            pollfd Eintrag{Daten.FileDescriptor, POLLIN, 0};
            if (::poll(&Eintrag, 1, LookIntervalMs) <= 0) continue;
            // A failed accept (descriptor limit, connection already reset)
            // leaves the listener readable: pause instead of spinning.
            if (!AcceptOne(Daten, Queue)) Pause(std::chrono::milliseconds(LookIntervalMs));
        }
    } catch (...) {
    }
    Daten.ThreadHasEnded = true;
}

void CSocketThreads::PollLoop(StructSocketPollThreadData& Daten) {
    Daten.IsRunning = true;
    Daten.DataReceived = false;
    try {
        CPollWatch Watch(Daten);
        while (!Daten.ThreadEnd) Watch.Pass();
    } catch (...) {
    }
    Daten.ThreadHasEnded = true;
}
