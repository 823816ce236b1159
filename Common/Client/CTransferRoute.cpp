/*
 * Picks one of three ways for each file: the project connection, a web exchange or a parallel
 * slot. ReceiveFile and SendFile ask Route first. The first two ways run through Net at once and
 * end in Connection, which takes over the hold-back; the slot way fills a data record and passes
 * it to CTransferSlots.
 */
#include "Common/Client/CTransferRoute.h"

#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CTransferSlots.h"

namespace {
constexpr int ProjectConnection = 0;
}

CTransferRoute::Way CTransferRoute::Route(long long Filesize) {
    if (ForcedOnProjectConnection) return Way::ProjectConnection;
    return Choose(Filesize, Config.RelayService);
}

// The result of a transfer over a connection, with its hold-back.
bool CTransferRoute::Connection(bool Ok) {
    // The Net call is the argument Ok, so it has finished before this body reads the hold-back it
    // left in Net.
    Held = Net.LastHold();
    HeldLogged = Net.LastHoldLogged();
    return Ok;
}

bool CTransferRoute::ReceiveFile(const CString& Foldername, const CString& Filename,
                                 _FILETIME WriteTime, long long ServerFilesize,
                                 int NumberFilesSynced, const CInstallCheck& Check,
                                 bool NotOnSlot) {
    // Clears the reason of the previous file: the slot way does not pass through Connection and
    // would leave the old one standing.
    Held = CHoldReason::None;
    Way way = Route(ServerFilesize);
    // Only the slot is ruled out; a web exchange stays as chosen, since it runs through Net as
    // well.
    if (NotOnSlot && way == Way::Slot) way = Way::ProjectConnection;
    if (way != Way::Slot)
        return Connection(Net.ReceiveFile(Foldername, Filename, ServerFilesize, WriteTime,
                                          NumberFilesSynced, ProjectConnection,
                                          way == Way::WebExchange, Check));
    CDataTransferReceiverData download;
    download.pMainDlg = pMainDlg;
    download.Foldername = Foldername;
    download.Filename = Filename;
    download.Filesize = ServerFilesize;
    download.WriteTime = WriteTime;
    download.NumberFilesSynced = NumberFilesSynced;
    download.Check = Check;
    // The callback captures this object, which therefore has to live as long as the callback may
    // be called.
    return CTransferSlots::HandOver(&Project, [this] { Net.CommandKeepAlive(); }, download);
}

bool CTransferRoute::SendFile(const CString& Foldername, const CString& Filename,
                              _FILETIME WriteTime, long long Filesize) {
    Held = CHoldReason::None;
    switch (Route(Filesize)) {
        case Way::ProjectConnection:
            return Connection(
                Net.SendFile(Foldername, Filename, WriteTime, Filesize, ProjectConnection));
        case Way::WebExchange:
            return Connection(Net.SendFileQuick(Foldername, Filename, WriteTime, Filesize));
        // The only way that leaves the switch; the other two have already returned their result.
        case Way::Slot:
            break;
    }
    CDataTransferTransmitData upload;
    upload.pMainDlg = pMainDlg;
    upload.Foldername = Foldername;
    upload.Filename = Filename;
    upload.WriteTime = WriteTime;
    upload.Filesize = Filesize;
    return CTransferSlots::HandOver(&Project, [this] { Net.CommandKeepAlive(); }, upload);
}

void CTransferRoute::WaitForSlots() {
    // Gives the wait a means to keep the project connection alive, as that connection moves no
    // file meanwhile.
    CTransferSlots::WaitUntilIdle([this] { Net.CommandKeepAlive(); });
}
