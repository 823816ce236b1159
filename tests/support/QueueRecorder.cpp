#include "support/QueueRecorder.h"

#include <chrono>

#include "Common/Client/CLogData.h"
#include "Linux/Client/MessageCallback.h"

namespace {
// Posted by TakeSoFar behind everything else; no module uses the number.
constexpr unsigned int MarkerID = 19999;
}  // namespace

QueueRecorder::QueueRecorder(const std::string& Folder, int QueueNumber) {
    Receiver.Init(Folder.c_str(), QueueNumber, [this](void* Raw) {
        auto* posted = static_cast<StructMessageQueue*>(Raw);
        Message message;
        message.ID = static_cast<unsigned long>(posted->MessageID);
        if (message.ID == MessageLog || message.ID == MessageLogDeletedLocalFile) {
            auto* record = static_cast<CLogData*>(posted->pData);
            message.Text = record->Text.ToUtf8();
            message.Level = record->LogLevel;
            delete record;
        } else if (message.ID == MessageErrorNotice || message.ID == MessageFilesReceived) {
            auto* record = static_cast<CErrorData*>(posted->pData);
            message.Text = record->ErrorText.ToUtf8();
            delete record;
        } else if (message.ID == MarkerID) {
            std::lock_guard<std::mutex> lock(Guard);
            ++MarkersSeen;
            Arrived.notify_all();
            return;
        } else if (message.ID == MessageCreateNewDataTransfer) {
            // The real service: transfer slots get their connections.
            OnMessageCreateNewDataTransfer(static_cast<CTransferFileDataIndex*>(posted->pData));
        } else {
            message.Data = posted->pData;
        }
        std::lock_guard<std::mutex> lock(Guard);
        Messages.push_back(message);
        Arrived.notify_all();
    });
    Sender.Init(Folder.c_str(), QueueNumber);
    Dialog.m_hWnd = &Sender;
    // Records posted after Take find no queue; they are freed as the
    // client frees them.
    InstallFailedSendRelease();
}

QueueRecorder::~QueueRecorder() { Receiver.Close(); }

std::vector<QueueRecorder::Message> QueueRecorder::Take() {
    // The queue's own limit (a few seconds) is what a stopping client may
    // spend; a test on a loaded machine, or under ThreadSanitizer, waits as
    // long as it takes for what was posted (Close returns once it is in).
    Receiver.Close(std::chrono::seconds(60));
    std::lock_guard<std::mutex> lock(Guard);
    return Messages;
}

std::vector<QueueRecorder::Message> QueueRecorder::TakeSoFar() {
    std::unique_lock<std::mutex> lock(Guard);
    const unsigned long wanted = MarkersSeen + 1;
    lock.unlock();
    PostMessage(&Sender, MarkerID, nullptr, nullptr);
    lock.lock();
    Arrived.wait_for(lock, std::chrono::seconds(60), [&] { return MarkersSeen >= wanted; });
    std::vector<Message> taken;
    taken.swap(Messages);
    return taken;
}

bool QueueRecorder::WaitUntil(const std::function<bool(const std::vector<Message>&)>& Ready,
                              std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> lock(Guard);
    return Arrived.wait_for(lock, Limit, [&] { return Ready(Messages); });
}

std::vector<std::string> QueueRecorder::LogTexts(const std::vector<Message>& Messages) {
    std::vector<std::string> texts;
    for (const auto& message : Messages)
        if (message.ID == MessageLog) texts.push_back(message.Text);
    return texts;
}
