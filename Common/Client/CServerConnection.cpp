/*
 * Carries request and answer exchanges with the server over one socket. A caller builds a frame in
 * TXBuffer, TXHandler runs up to two attempts of TXAttempt, and each attempt drops old input,
 * sends, runs any deferred work, receives into RXBuffer and checks the frame and its command ID.
 * EncryptedLongExchange and StatusRequest build their frames in that same TXBuffer, so a frame
 * prepared there earlier is lost. Callers read the answer from RXBuffer before the next exchange
 * overwrites it. Failures come back as false, with warnings posted to the dialog's message queue.
 */
#include "Common/Client/CServerConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common_Linux/CSocketClass.h"

namespace {

constexpr int Attempts = 2;
constexpr auto PauseBeforeRetry = std::chrono::milliseconds(200);
constexpr std::uint8_t RescanPayload[2] = {0xCC, 0xAA};

}  // namespace

CServerConnection::CServerConnection(CClientEnvironment& Env)
    : Environment(Env), pMainDialog(pMainDlg) {}

CServerConnection::~CServerConnection() {
    // The keep-alive thread uses the socket and this object's members, so it is joined before the
    // socket is closed and deleted.
    StopKeepAliveThread();
    CSocketClass* socket = pSocket.exchange(nullptr);
    if (socket != nullptr) {
        socket->Close();
        delete socket;
    }
}

bool CServerConnection::Init() {
    CSocketClass* socket = pSocket;
    IsInit = socket != nullptr &&
             socket->Initialisiere(nullptr, false, 0, false, 0, 0, nullptr, true, false);
    // Termination ends a send or receive in progress instead of waiting for
    // its limit.
    if (socket != nullptr) socket->SetStopFlag(&TerminateApp);
    return IsInit;
}

CAES& CServerConnection::SessionCipher() {
    // The key is loaded on every call because callers can write it through SessionKey(); a new key
    // therefore takes effect at the next call.
    AES.SetBinKey(reinterpret_cast<const char*>(Key));
    return AES;
}

bool CServerConnection::TXHandler(CSocketClass* pConnectionSocket, const CString& CommandName,
                                  std::uint8_t CommandID, unsigned int TXBufferLength,
                                  unsigned int MinRXLength, unsigned int& RXLength, int TimeOut,
                                  bool CheckRXLength, bool RaiseWarning) {
    // A 5000 ms limit becomes 10000 ms per attempt, so with one read per answer an unanswered
    // request can take about 20.2 s including the pause.
    if (Config.RelayService) TimeOut *= 2;
    bool result = false;
    // The second attempt sends TXBuffer again as it then stands, so work run during the first wait
    // must leave that frame alone. An answer that was lost or damaged also leads to a resend, so
    // the peer may get one request twice.
    for (int attempt = 1; attempt <= Attempts && !result; ++attempt) {
        bool warn = attempt == Attempts && RaiseWarning;
        result = TXAttempt(pConnectionSocket, CommandName, CommandID, TXBufferLength, MinRXLength,
                           RXLength, TimeOut, CheckRXLength, warn);
        if (!result && attempt < Attempts) std::this_thread::sleep_for(PauseBeforeRetry);
    }
    return result;
}

bool CServerConnection::TXAttempt(CSocketClass* pConnectionSocket, const CString& CommandName,
                                  std::uint8_t CommandID, unsigned int TXBufferLength,
                                  unsigned int MinRXLength, unsigned int& RXLength, int TimeOut,
                                  bool CheckRXLength, bool Warn) {
    RXLength = 0;
    if (pConnectionSocket == nullptr) return false;
    // Whatever is still pending belongs to an earlier exchange. It is
    // dropped without waiting: a wait here would cost every file chunk.
    pConnectionSocket->DiscardPending();
    // The length test comes first, so a frame longer than TXBuffer is never handed to Send; it
    // fails with the same warning as a send error.
    if (TXBufferLength > BufferSize || pConnectionSocket->Send(TXBuffer, TXBufferLength) <= 0) {
        if (Warn) {
            TXWarning(Language.Client_Common_UnabaleSendCommandID, CommandName, L"%s '%s'");
            ExchangeDetail(*pConnectionSocket, TimeOut);
        }
        return false;
    }
    if (WhileAnswerPending) {
        // Moved out and cleared before it runs, so the work can register a successor and a second
        // attempt does not repeat it. If the send failed, it stays registered for the next request
        // that gets out.
        const std::function<void()> work = std::move(WhileAnswerPending);
        WhileAnswerPending = nullptr;
        work();
    }
    if (!ReceiveAnswer(pConnectionSocket, MinRXLength, RXLength, TimeOut, CheckRXLength)) {
        // A missing answer to FileReadyForTX fails silently; a corrupt or wrong one still warns.
        if (Warn && CommandID != PacketCommand::FileReadyForTX) {
            TXWarning(Language.Client_Common_NoAnswerID, CommandName, L"%s '%s'");
            ExchangeDetail(*pConnectionSocket, TimeOut);
        }
        return false;
    }
    if (!CPacketFrame::CheckIncommingPacket(RXBuffer, RXLength)) {
        if (Warn) TXWarning(Language.Client_Common_CorruptAnswerID, CommandName, L"%s '%s'!");
        return false;
    }
    if (RXBuffer[2] == CommandID) return true;
    if (Warn)
        TXWarning(Language.Client_Common_WrongCommandID, CommandName, L"%s '%s' (%02X)!",
                  static_cast<signed char>(RXBuffer[2]));
    return false;
}

// True when a whole answer is in RXBuffer.
bool CServerConnection::ReceiveAnswer(CSocketClass* pConnectionSocket, unsigned int MinRXLength,
                                      unsigned int& RXLength, int TimeOut, bool CheckRXLength) {
    if (CheckRXLength) {
        MinRXLength = std::min<unsigned int>(MinRXLength, BufferSize);
        long got = pConnectionSocket->ReceiveTimeOut(RXBuffer, MinRXLength, TimeOut);
        RXLength = got > 0 ? static_cast<unsigned int>(got) : 0;
        return got > 0 && RXLength >= MinRXLength;
    }
    const long header = CPacketFrame::HeaderLength;
    if (pConnectionSocket->ReceiveTimeOut(RXBuffer, header, TimeOut) != header) return false;
    // Byte 3 holds the payload length and one more byte follows the payload, so a one-byte payload
    // leaves 2 bytes to read and the longest, 255, leaves 256. This second read gets the full
    // TimeOut again.
    const long rest = RXBuffer[3] + 1;
    long got = pConnectionSocket->ReceiveTimeOut(RXBuffer + header, rest, TimeOut);
    RXLength = static_cast<unsigned int>(header + std::max(got, 0L));
    return got == rest;
}

void CServerConnection::TXWarning(const CString& Entry, const CString& CommandName,
                                  const wchar_t* Format, int ReceivedID) const {
    CString text;
    text.Format(Format, Entry.toWChar(), CommandName.toWChar(), ReceivedID);
    PostLog(text, LoglevelWarning);
}

// "Exchange with <host>:<port> failed: <reason>" after the warning of a
// failed exchange: a peer that has hung up, or one that did not answer.
void CServerConnection::ExchangeDetail(CSocketClass& Socket, int TimeOut) const {
    CString text;
    const CString peer = CString::FromUtf8(Socket.Peer());
    // Termination is tested first because the stop flag also cuts a receive short, which would
    // otherwise be reported as a hang-up or a timeout.
    if (TerminateApp)
        text.Format(L"Exchange with %s failed: stopped", peer.toWChar());
    else if (!Socket.GetSocketConnected())
        text.Format(L"Exchange with %s failed: the peer closed the connection", peer.toWChar());
    else
        text.Format(L"Exchange with %s failed: no complete answer within %d ms", peer.toWChar(),
                    TimeOut);
    PostLog(text, LoglevelWarning);
}

void CServerConnection::PostLog(const CString& Text, int Level) const {
    PostLogMessage(MessageQueue(), Text, Level);
}

void CServerConnection::PostErrorNotice(const CString& Text, bool& ShownFlag) const {
    // Without a queue the flag stays as it was, so the notice can still be posted once a dialog is
    // set.
    if (ShownFlag || MessageQueue() == nullptr) return;
    auto* notice = new CErrorData;
    notice->ErrorText = Text;
    PostMessage(MessageQueue(), MessageErrorNotice, notice, nullptr);
    ShownFlag = true;
}

void CServerConnection::PostReInitSocket(CProject* pProject) const {
    if (pProject == nullptr || MessageQueue() == nullptr) return;
    PostMessage(MessageQueue(), MessageReInitSocket, pProject, nullptr);
}

CString CServerConnection::Slashes(CString Text) {
    Text.Replace(L"\\", L"/");
    return Text;
}

std::string CServerConnection::Utf8Path(const CString& Path) {
    std::string out;
    return CFileNeu::FilePath(Path, out) ? out : std::string();
}

bool CServerConnection::EncryptedLongExchange(const CString& CommandName, std::uint8_t CommandID,
                                              std::uint8_t* Plain, std::size_t PlainLength,
                                              std::size_t ScrambledLength, bool LengthByteModulo,
                                              bool RandomFill, int TimeOut) {
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedLong];
    const std::size_t e = CPacketFrame::EncryptPayload(
        SessionCipher(), Plain, PlainLength, ScrambledLength, encrypted, sizeof encrypted);
    // The whole frame area is filled before the frame is built over its start; the other order
    // would overwrite the frame.
    if (RandomFill)
        CSecureRandom::Fill(TXBuffer, CPacketFrame::LongFrameLength);
    else
        std::memset(TXBuffer, 0, CPacketFrame::LongFrameLength);
    const std::size_t length =
        CPacketFrame::BuildEncryptedLong(TXBuffer, CommandID, encrypted, e, LengthByteModulo);
    unsigned int received = 0;
    return e != 0 && length != 0 &&
           TXHandler(pSocket, CommandName, CommandID, static_cast<unsigned int>(length),
                     CPacketFrame::StatusAnswerLength, received, TimeOut, true, true);
}

bool CServerConnection::StatusRequest(const CString& CommandName, std::uint8_t CommandID,
                                      bool WithPayload, bool RaiseWarning) {
    const std::size_t length = WithPayload
                                   ? CPacketFrame::BuildShort(TXBuffer, CommandID, RescanPayload, 2)
                                   : CPacketFrame::BuildShort(TXBuffer, CommandID, nullptr, 0);
    unsigned int received = 0;
    // True says only that a valid answer arrived; the status it carries is in RXBuffer and is the
    // caller's to check.
    return TXHandler(pSocket, CommandName, CommandID, static_cast<unsigned int>(length),
                     CPacketFrame::StatusAnswerLength, received, ExchangeTimeOut, true,
                     RaiseWarning);
}
