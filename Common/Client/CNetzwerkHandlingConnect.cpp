// Reaching the home server: directly, or through the relay service whose
// host and port the vendor's relay lookup names; the server address from
// the vendor name service; the server's external address.
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "Common/BuildSettings.h"
#include "Common/CLanguage.h"
#include "Common/CLoginPayload.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common_Linux/CGetWebpage.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/CConfig.h"
#include "Linux/Client/CProject.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

// Used for every connect attempt here, direct or through the relay, and also as the wait for the
// relay's answer to the machine identifier.
constexpr int ConnectTimeOutMs = 5000;
constexpr auto SocketReplacementLimit = std::chrono::seconds(10);
constexpr auto PollStep = std::chrono::milliseconds(10);
// Nine digits give at most 999999999, which fits a 32-bit int, so the cast in ParsePort loses
// nothing.
constexpr std::size_t PortDigitsRead = 9;

// A vendor web service answer, trimmed; false when there was none.
bool AskWebService(const wchar_t* Path, const CString& Identifier, CString& Answer) {
    CString pathAndQuery = Path;
    pathAndQuery += L"?id=";
    // Encoded so that a character such as "&" or "#" in the identifier cannot end the id parameter
    // early.
    pathAndQuery += CGetWebpage::UrlEncode(Identifier);
    CGetWebpage page;
    // Answer is written only after a successful read, so a failed one leaves the caller's string
    // as it was. A page with an empty body still returns true.
    if (!page.Read(CGetWebpage::ServiceUrl(pathAndQuery))) return false;
    page.TrimBody();
    Answer = page.GetFullBody();
    Answer.Trim();
    return true;
}

// Leading decimal digits of at most the first nine characters; 0 without.
int ParsePort(const CString& Text) {
    // Longer text is cut before the conversion: "12345678901" gives 123456789, and "4430x" gives
    // 4430 because strtol stops at the first character that is no digit.
    std::string digits = Text.ToUtf8().substr(0, PortDigitsRead);
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

}  // namespace

// Both fields are cleared first, so a failed lookup cannot leave an earlier relay in place. When
// only the port query fails, the server name stays with port 0; ConnectThroughRelay counts that
// pair as unknown and asks again on the next connection.
void CNetzwerkHandling::LookupRelayService() {
    Config.RelayServiceServer.Empty();
    Config.RelayServicePort = 0;
    CString server;
    if (!AskWebService(L"/dns/clientgetrelayserver.php", Config.RelayMachineIdentifier, server))
        return;
    Config.RelayServiceServer = server;
    CString port;
    if (AskWebService(L"/dns/clientgetrelayport.php", Config.RelayMachineIdentifier, port) &&
        !port.IsEmpty())
        Config.RelayServicePort = ParsePort(port);
}

// The direct way uses Config.ServerIP, which UpdateServerIP fills. With OverwriteSyncRunning the
// relay's connect and identifier failures are not logged, and no replacement socket is asked for.
bool CNetzwerkHandling::ConnectToServer(CSocketClass* pConnectionSocket, CProject* pProject,
                                        bool OverwriteSyncRunning) {
    if (pConnectionSocket == nullptr) return false;
    bool connected =
        Config.RelayService
            ? ConnectThroughRelay(pConnectionSocket, pProject, OverwriteSyncRunning)
            : pConnectionSocket->ConnectTimeOut(Config.ServerIP, Config.ServerListenPort,
                                                ConnectTimeOutMs);
    // Reached on every connect, but a keep-alive thread that is still joinable is kept and no
    // second one is started.
    if (connected) StartKeepAliveThread();
    return connected;
}

bool CNetzwerkHandling::ConnectThroughRelay(CSocketClass* pConnectionSocket, CProject* pProject,
                                            bool OverwriteSyncRunning) {
    // Config keeps the relay's host and port between connections, so the web service is asked only
    // while one of them is missing.
    if (Config.RelayServiceServer.IsEmpty() || Config.RelayServicePort == 0) LookupRelayService();
    if (Config.RelayServiceServer.IsEmpty() || Config.RelayServicePort == 0)
        PostLog(Language.Error_RelayserverUnableGetServname, LoglevelWarning);
    if (!pConnectionSocket->ConnectTimeOut(Config.RelayServiceServer, Config.RelayServicePort,
                                           ConnectTimeOutMs)) {
        if (!OverwriteSyncRunning) PostLog(Language.Error_UnableConnectRelayserver, LoglevelWarning);
        return false;
    }
    // An open connection to the relay is not enough; the way counts as connected only once the
    // relay has answered the identifier with Ok.
    if (ConnectMachineidentifier(Config.RelayMachineIdentifier, pConnectionSocket,
                                 !OverwriteSyncRunning))
        return true;
    // The retry needs a project because the new socket is handed over in its pNewSocket.
    if (pProject != nullptr && !OverwriteSyncRunning) return RetryRelayOnNewSocket(pProject);
    if (!OverwriteSyncRunning)
        PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
    return false;
}

// The relay did not take the identifier: the main thread replaces the
// project's socket, and the connection is tried once more on the new one.
bool CNetzwerkHandling::RetryRelayOnNewSocket(CProject* pProject) {
    // Cleared before the request is posted. Clearing it afterwards could wipe out the main
    // thread's answer, and the loop would then wait until its limit for nothing.
    pProject->SocketRecreated = false;
    bool replaced = false;
    // Without a queue nobody can be asked for a socket, so the wait is skipped and the method
    // fails at once.
    if (MessageQueue() != nullptr) {
        PostReInitSocket(pProject);
        const auto deadline = std::chrono::steady_clock::now() + SocketReplacementLimit;
        // The assignment inside the condition is intended. The flag is read before the shutdown
        // and deadline tests, so a socket that arrives at the last moment is still used.
        while (!(replaced = pProject->SocketRecreated) && !TerminateApp &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(PollStep);
    }
    if (!replaced) {
        PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
        return false;
    }
    // Read only after SocketRecreated was seen true. A failure from here on ends the attempt;
    // there is no second replacement.
    CSocketClass* socket = pProject->pNewSocket;
    if (socket == nullptr || !socket->ConnectTimeOut(Config.RelayServiceServer,
                                                     Config.RelayServicePort, ConnectTimeOutMs)) {
        PostLog(Language.Error_UnableConnectRelayserver, LoglevelWarning);
        return false;
    }
    if (ConnectMachineidentifier(Config.RelayMachineIdentifier, socket, true)) return true;
    PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
    return false;
}

bool CNetzwerkHandling::ConnectMachineidentifier(const CString& Identifier,
                                                 CSocketClass* pConnectionSocket,
                                                 bool RaiseWarning) {
    unsigned int length = static_cast<unsigned int>(
        CLoginPayload::BuildMachineIdentifierRequest(TXBuffer, Identifier));
    unsigned int received = 0;
    // The order of the chain matters: a length of 0 means there is no request to send, and
    // RXBuffer holds the relay's answer only after TXHandler has succeeded.
    return length > 0 &&
           TXHandler(pConnectionSocket, L"Machine Identifier to relay",
                     PacketCommand::MachineIdentifier, length,
                     CLoginPayload::MachineIdentifierAnswerLength, received, ConnectTimeOutMs,
                     true, RaiseWarning) &&
           CPacketFrame::HasStatus(RXBuffer, received, PacketStatus::Ok);
}

bool CNetzwerkHandling::ClientGetExternalIP() {
    if (!IsConnected || !LoggedIn) return false;
    unsigned int length = static_cast<unsigned int>(
        CPacketFrame::BuildShort(TXBuffer, PacketCommand::GetExternalIP, nullptr, 0));
    unsigned int received = 0;
    // The answer's length is not known beforehand, so CheckRXLength is false and the answer's own
    // length byte decides how much is read.
    if (!TXHandler(pSocket, L"GetExternalIP", PacketCommand::GetExternalIP, length, 0, received,
                   ExchangeTimeOut, false, true))
        return false;
    // Byte 3 is that length byte: with 11 in it, the eleven bytes after the header become the
    // text.
    Config.NewServerIP = CPacketFrame::BytesToText(RXBuffer + CPacketFrame::HeaderLength, RXBuffer[3]);
    return true;
}

void CNetzwerkHandling::UpdateServerIP() {
    CString domain = L".";
    domain += CString::FromUtf8(BuildSettings::DynamicNameDomain);
    const CString& address = Config.ServerAddress;
    int at = address.Find(domain);
    // The position must be above 0 so that a name stands before the domain. For "home" followed by
    // the domain, Find gives 4 and "home" is looked up. Addresses containing "mpool" are taken as
    // they are.
    if (at > 0 && address.Find(L"mpool") < 0) {
        CString answer;
        // Without an answer ServerIP keeps its previous value, and the return below keeps the
        // dynamic name itself from being stored there.
        if (AskWebService(L"/dns/getdns.php", address.Left(at), answer)) Config.ServerIP = answer;
        return;
    }
    Config.ServerIP = address;
}

void CNetzwerkHandling::StartKeepAliveThread() {
    CKeepNetworkAliveThreadData& data = KeepNetworkAliveThreadData;
    // Assigning a new thread to a handle that is still joinable would end the program through
    // std::terminate.
    if (data.ThreadHandle.joinable()) return;
    // All fields are set before the thread starts, because it receives a pointer to them and may
    // read them at once.
    data.pNetwork = this;
    data.SendKeepAlive = false;
    data.IsIdle = false;
    data.EndThread = false;
    // std::thread throws when the system cannot start a thread. That is only logged, so the
    // connection stays usable without keep-alives.
    try {
        data.ThreadHandle = std::thread(KeepNetworkAliveThread, &data);
    } catch (const std::system_error&) {
        PostLog(Language.Error_RelayserverKeepAliveFailed, LoglevelError);
    }
}
