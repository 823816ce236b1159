// The server's scan result in a synchronisation: the server rescans the
// project, its result is downloaded and installed as the project's
// "VUSK_Server_<n>_<name>.xml" in the state folder.
#include <chrono>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProjectScanner.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CFileNeu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto RescanWaitLimit = std::chrono::milliseconds(3599999);
constexpr auto RescanPollPause = std::chrono::milliseconds(100);
const wchar_t* const ServerXMLName = L"ServerXML";

// Polls until the server's scan has finished, an hour has passed or the
// client ends.
bool WaitForRescan(CNetzwerkHandling& Network) {
    const auto deadline = Clock::now() + RescanWaitLimit;
    while (!TerminateApp && Clock::now() < deadline) {
        if (Network.RescanServerDone()) return true;
        std::this_thread::sleep_for(RescanPollPause);
    }
    return false;
}

}  // namespace

bool CProjectScanner::FetchServerScan() {
    CNetzwerkHandling* network = pProject->pNetwork;
    return network != nullptr && network->RescanServer() && WaitForRescan(*network) &&
           network->PrepareResultXML() &&
           network->ReceiveFile(0, ServerXMLName, 0, ServerXMLName, true) &&
           HandleReceivedServerXMLFile();
}

// The downloaded file replaces the previous server scan in one step: a
// crash in between leaves the old one, never none. A download that is not
// a scan result is dropped with a warning and the old one kept.
bool CProjectScanner::HandleReceivedServerXMLFile() {
    CNetzwerkHandling* network = pProject->pNetwork;
    if (network == nullptr) return false;
    const CString received = network->TransferFilePath(ServerXMLName);
    CFileNeu file;
    CXML scan;
    if (!scan.LoadFile(received) || !scan.GetNode(1, L"Scanresult")) {
        CString text;
        text.Format(L"%s: '%s'", Language.Client_Common_UnableReadServerXML.toWChar(),
                    pProject->Projectname.toWChar());
        PostLog(text, LoglevelWarning);
        file.Remove(received);
        return false;
    }
    return file.Move(received, StateFile(CStateFiles::File::ServerScan));
}
