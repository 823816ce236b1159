// The server's side of a synchronisation's first step: rescan the project
// (0x15), poll until the scan is done (0x16) and pack its result for the
// download (0x20). Each is a short request with a 7-byte status answer.
#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"

namespace {

constexpr std::uint8_t RescanPayload[2] = {0xCC, 0xAA};

}  // namespace

// The request (with the payload 0xCC 0xAA, or none) and its status answer
// in RXBuffer; true when the exchange succeeded.
bool CNetzwerkHandling::StatusRequest(const CString& CommandName, std::uint8_t CommandID,
                                      bool WithPayload, bool RaiseWarning) {
    const std::size_t length =
        WithPayload ? CPacketFrame::BuildShort(TXBuffer, CommandID, RescanPayload, 2)
                    : CPacketFrame::BuildShort(TXBuffer, CommandID, nullptr, 0);
    unsigned int received = 0;
    return TXHandler(pSocket, CommandName, CommandID, static_cast<unsigned int>(length),
                     CPacketFrame::StatusAnswerLength, received, ExchangeTimeOut, true,
                     RaiseWarning);
}

bool CNetzwerkHandling::RescanServer() {
    if (!IsConnected || !LoggedIn) return false;
    if (!StatusRequest(L"Rescan Server", PacketCommand::RescanServer, true, true)) return false;
    const bool started = CPacketFrame::HasStatus(RXBuffer, CPacketFrame::StatusAnswerLength,
                                                 PacketStatus::Accepted);
    CString text;
    text.Format(L"%s '%s'",
                (started ? Language.Client_Common_ServerRescanStarted
                         : Language.Error_ServerReScanFailed)
                    .toWChar(),
                Projectname.toWChar());
    PostLog(text, started ? LoglevelInfo : LoglevelWarning);
    return started;
}

bool CNetzwerkHandling::RescanServerDone() {
    if (!IsConnected || !LoggedIn) return false;
    return StatusRequest(L"Rescan Server Done", PacketCommand::RescanServerDone, true, false) &&
           CPacketFrame::HasStatus(RXBuffer, CPacketFrame::StatusAnswerLength, PacketStatus::Done);
}

bool CNetzwerkHandling::PrepareResultXML() {
    if (!IsConnected) return false;
    if (!StatusRequest(L"PrepareXMLFile", PacketCommand::PrepareXMLFile, false, true))
        return false;
    if (CPacketFrame::HasStatus(RXBuffer, CPacketFrame::StatusAnswerLength,
                                PacketStatus::Accepted)) {
        PrepareServerXMLErrorShowed = false;
        PostLog(Language.Client_Common_PrepareServerXML, LoglevelInfo);
        return true;
    }
    CString text;
    text.Format(L"%s %s!", Language.Client_Common_PrepareServerXML.toWChar(),
                Language.Common_Failed.toWChar());
    PostLog(text, LoglevelWarning);
    PostErrorNotice(text, PrepareServerXMLErrorShowed);
    return false;
}
