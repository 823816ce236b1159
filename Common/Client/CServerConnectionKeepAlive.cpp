// Keeping an idle connection open, and the small readings that go with it:
// availability and temperature of the server.
#include <chrono>
#include <system_error>
#include <thread>

#include "Common/CLanguage.h"

#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CServerConnection.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"

namespace {

constexpr auto PollStep = std::chrono::milliseconds(10);
constexpr auto KeepAliveInterval = std::chrono::milliseconds(6000);
constexpr int KeepAlivesPerTemperature = 12;
constexpr auto IdleWaitLimit = std::chrono::seconds(10);

bool Ended(const CKeepNetworkAliveThreadData& Data) { return Data.EndThread || TerminateApp; }

// Sleeps for Interval; false when asked to end meanwhile (the stop wakes
// the sleep, so an idle connection costs one wake-up per interval).
bool SleepUnlessEnded(const CKeepNetworkAliveThreadData& Data, std::chrono::milliseconds Interval) {
    return !StopWakeup.WaitFor(Interval, [&] { return Ended(Data); });
}

}  // namespace

bool CServerConnection::CommandKeepAlive() {
    CSocketClass* socket = pSocket;
    if (!IsConnected || !LoggedIn || socket == nullptr) return false;
    std::uint8_t frame[CPacketFrame::FrameOverhead];
    std::size_t length = CPacketFrame::BuildShort(frame, PacketCommand::KeepAlive, nullptr, 0);
    socket->Send(frame, static_cast<long>(length));
    return true;
}

void CServerConnection::KeepNetworkAliveThread(CKeepNetworkAliveThreadData* pThreadData) {
    CKeepNetworkAliveThreadData& data = *pThreadData;
    int count = 0;
    data.IsIdle = true;
    while (SleepUnlessEnded(data, KeepAliveInterval)) {
        // Busy first, then the question: an owner that switches keep-alives
        // off either sees this thread busy and waits, or is seen here.
        data.IsIdle = false;
        if (data.SendKeepAlive) {
            data.pNetwork->CommandKeepAlive();
            if (++count >= KeepAlivesPerTemperature) {
                count = 0;
                RunState.Readings.CurrentServerTemperature = data.pNetwork->GetServerTemperature();
                StopWakeup.Notify();  // the temperature watchers look at it
            }
        }
        data.IsIdle = true;
    }
}

void CServerConnection::EnableKeepAlive(bool enable) {
    CKeepNetworkAliveThreadData& data = KeepNetworkAliveThreadData;
    data.SendKeepAlive = enable;
    if (enable || !data.ThreadHandle.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + IdleWaitLimit;
    while (!data.IsIdle && !TerminateApp && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(PollStep);
}

void CServerConnection::StartKeepAliveThread() {
    CKeepNetworkAliveThreadData& data = KeepNetworkAliveThreadData;
    if (data.ThreadHandle.joinable()) return;
    data.pNetwork = this;
    data.SendKeepAlive = false;
    data.IsIdle = false;
    data.EndThread = false;
    try {
        data.ThreadHandle = std::thread(KeepNetworkAliveThread, &data);
    } catch (const std::system_error&) {
        PostLog(Language.Error_RelayserverKeepAliveFailed, LoglevelError);
    }
}

void CServerConnection::StopKeepAliveThread() {
    CKeepNetworkAliveThreadData& data = KeepNetworkAliveThreadData;
    if (!data.ThreadHandle.joinable()) return;
    data.SendKeepAlive = false;
    data.EndThread = true;
    StopWakeup.Notify();
    // The thread ends within its current exchange; it uses this object, so
    // it must be gone before the object is.
    data.ThreadHandle.join();
}

// A short request without payload (or with the status pair 0xCC 0x33) and
// its answer in RXBuffer; true when the exchange succeeded.
bool CServerConnection::SendShortRequest(const CString& CommandName, std::uint8_t CommandID,
                                         unsigned int MinRXLength, bool RaiseWarning,
                                         bool TwoStatusBytes) {
    std::size_t length =
        TwoStatusBytes ? CPacketFrame::BuildShort(TXBuffer, CommandID, 0xCC, 0x33)
                       : CPacketFrame::BuildShort(TXBuffer, CommandID, nullptr, 0);
    unsigned int received = 0;
    return TXHandler(pSocket, CommandName, CommandID, static_cast<unsigned int>(length),
                     MinRXLength, received, ExchangeTimeOut, true, RaiseWarning);
}

bool CServerConnection::CheckServerAvailable() {
    if (!IsConnected) return false;
    return SendShortRequest(L"ServerAvailable", PacketCommand::ServerAvailable,
                            CPacketFrame::StatusAnswerLength, false, true) &&
           CPacketFrame::HasStatus(RXBuffer, CPacketFrame::StatusAnswerLength, PacketStatus::Ok);
}

int CServerConnection::GetServerTemperature() {
    if (!IsConnected || !LoggedIn) return TemperatureUnknown;
    if (!SendShortRequest(L"Get temperature", PacketCommand::GetTemperature, ReadingAnswerLength,
                          false, false) ||
        RXBuffer[3] != 1)
        return TemperatureUnknown;
    return static_cast<signed char>(RXBuffer[4]);
}
