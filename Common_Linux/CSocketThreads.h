// The two helper threads of a socket and the records they share with it.
//
// The accept thread of a listening socket posts one StructSocketNewClientData
// per accepted connection; the poll thread of a connected socket posts a
// StructSocketMessageData when data arrives that the owner has not read yet,
// and once when the peer closes. Both post through the message queue named in
// their record; the receiver of a message owns and frees its record.
//
// The flags are atomic. While a thread runs, the socket object writes
// ThreadEnd and BlockOnWrite, the thread writes IsRunning, IsPolling and
// ThreadHasEnded, and DataReceived has both sides: the thread sets it when
// it reports data, the socket object clears it when it reads.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "Common_Linux/CString.h"

struct StructSocketAcceptThreadData {
    int FileDescriptor = -1;  // the listening descriptor
    std::atomic<bool> IsRunning{false};
    std::atomic<bool> ThreadEnd{false};
    std::atomic<bool> ThreadHasEnded{false};
    int MessageID = 0;  // posted for each accepted connection
    CString MessageQueueName;
    int MessageQueueID = 0;
};

struct StructSocketPollThreadData {
    int FileDescriptor = -1;
    std::atomic<bool> IsRunning{false};
    std::atomic<bool> IsPolling{false};
    std::atomic<bool> ThreadEnd{false};
    std::atomic<bool> ThreadHasEnded{false};
    std::atomic<bool> DataReceived{false};
    std::atomic<bool> BlockOnWrite{false};
    int MessageIDRX = -1;  // -1: no message for arriving data
    int RXIdentifier = 0;
    int MessageIDClose = -1;  // 0 or less: no message for the peer's closing
    int CloseIdentifier = 0;
    CString MessageQueueName;
    int MessageQueueID = 0;
};

// Posted by the accept thread, one per accepted connection.
struct StructSocketNewClientData {
    int FileDescriptor = -1;  // the accepted descriptor
    sockaddr_in ClientData{};  // the peer address
    socklen_t ClientDataLen = 0;
};

// Posted by the poll thread: the RXIdentifier or the CloseIdentifier.
struct StructSocketMessageData {
    int Identifier = 0;
};

class CSocketThreads {
public:
    // Accepts until ThreadEnd is set; waits at most 100 ms between looks at
    // the flag.
    static void AcceptLoop(StructSocketAcceptThreadData& Daten);
    // Watches the descriptor until ThreadEnd is set; same 100 ms bound.
    static void PollLoop(StructSocketPollThreadData& Daten);
};
