// The server's side of a synchronisation's first step: rescan the project
// (0x15), poll until the scan is done (0x16) and pack its result for the
// download (0x20). Each is a short request with a 7-byte status answer.
#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CServerScanExchange.h"

// False can mean that nothing was sent, that the request failed or that the server refused; only
// an answer from the server is logged here.
bool CServerScanExchange::RescanServer() {
    if (!Link.Connected() || !Link.IsLoggedIn()) return false;
    if (!Link.StatusRequest(L"Rescan Server", PacketCommand::RescanServer, true, true))
        return false;
    // Read only after StatusRequest has succeeded; a status other than Accepted counts as a
    // refused scan.
    const bool started = CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength,
                                                 PacketStatus::Accepted);
    CString text;
    text.Format(
        L"%s '%s'",
        (started ? Language.Client_Common_ServerRescanStarted : Language.Error_ServerReScanFailed)
            .toWChar(),
        Link.Identity().Projectname.toWChar());
    Link.PostLog(text, started ? LoglevelInfo : LoglevelWarning);
    return started;
}

// A scan still running, a failed request and a missing login all give false, so a caller that
// polls cannot tell them apart from this result.
bool CServerScanExchange::RescanServerDone() {
    if (!Link.Connected() || !Link.IsLoggedIn()) return false;
    return Link.StatusRequest(L"Rescan Server Done", PacketCommand::RescanServerDone, true,
                              false) &&
           CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength, PacketStatus::Done);
}

bool CServerScanExchange::PrepareResultXML() {
    if (!Link.Connected()) return false;
    if (!Link.StatusRequest(L"PrepareXMLFile", PacketCommand::PrepareXMLFile, false, true))
        return false;
    if (CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength,
                                PacketStatus::Accepted)) {
        // Success clears the flag, so that the next refusal raises a notice again.
        PrepareServerXMLErrorShowed = false;
        Link.PostLog(Language.Client_Common_PrepareServerXML, LoglevelInfo);
        return true;
    }
    CString text;
    text.Format(L"%s %s!", Language.Client_Common_PrepareServerXML.toWChar(),
                Language.Common_Failed.toWChar());
    Link.PostLog(text, LoglevelWarning);
    // The flag goes along with the text so that repeated refusals do not raise the notice each
    // time.
    Link.PostErrorNotice(text, PrepareServerXMLErrorShowed);
    return false;
}
