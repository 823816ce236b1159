// Stands in for the client's main queue in a test: collects every message
// that modules post through Dialog (log lines with their level, notices,
// socket replacement requests) and frees the records as the real receiver
// would. A transfer slot's connection request (10008) is served by the real
// service, which reports to the global pMainDlg.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Client/CMainDialog.h"
#include "Common_Linux/CMessageQueue.h"

class QueueRecorder {
public:
    struct Message {
        unsigned long ID = 0;
        std::string Text;    // log line or notice; empty for others
        int Level = -1;      // log lines only
        void* Data = nullptr;  // records the receiver does not own (10003, 10004)
    };

    explicit QueueRecorder(const std::string& Folder, int QueueNumber = 9);
    ~QueueRecorder();
    // Waits until everything posted so far has been received; further
    // messages are not collected (their records are freed).
    std::vector<Message> Take();
    // Everything posted so far, which is then forgotten; collecting goes
    // on (for a stand that serves several cases).
    std::vector<Message> TakeSoFar();
    // Waits up to Limit until Ready holds for the messages received so far.
    bool WaitUntil(const std::function<bool(const std::vector<Message>&)>& Ready,
                   std::chrono::milliseconds Limit);
    // Texts of the log lines (10001) among Messages.
    static std::vector<std::string> LogTexts(const std::vector<Message>& Messages);

    CMainDialog Dialog;

private:
    CMessageQueue Receiver;
    CMessageQueue Sender;
    std::mutex Guard;
    std::condition_variable Arrived;  // a message or a marker came in
    std::vector<Message> Messages;
    unsigned long MarkersSeen = 0;
};
