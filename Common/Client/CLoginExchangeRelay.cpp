// Reaching the home server: directly, or through the relay service whose
// host and port the vendor's relay lookup names; the server address from
// the vendor name service; the server's external address.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Common/BuildSettings.h"
#include "Common/CLanguage.h"
#include "Common/CLoginPayload.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CLoginExchange.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CGetWebpage.h"
#include "Common_Linux/CSocketClass.h"

namespace {

// Opens the connection that a login runs over and looks up the addresses it needs. ConnectToServer
// makes one direct connect, or in relay mode connects to the relay, hands over the identifier and,
// for a project, may repeat both steps once on a replaced socket. The addresses travel through
// RunState.Route: UpdateServerIP fills the direct one and LookupRelayService the relay's host and
// port, both by way of AskWebService. ClientGetExternalIP works the other way round and needs a
// link that is already logged in.
constexpr int ConnectTimeOutMs = 5000;
// Longest wait for the main thread to replace the project's socket before the relay attempt is
// given up.
constexpr auto SocketReplacementLimit = std::chrono::seconds(10);
// Nine digits give at most 999999999, which fits a 32-bit int, so the cast in ParsePort loses
// nothing.
constexpr std::size_t PortDigitsRead = 9;

void Post(const CString& Text, int Level) { PostLogMessage(QueueOf(pMainDlg), Text, Level); }

// A vendor web service answer, trimmed; false when there was none, with
// Failure saying whether the service was out of reach or answered nothing
// usable. What is asked is said first (Info): the question may take long.
bool AskWebService(const wchar_t* Path, const CString& Identifier, CString& Answer,
                   CString& Failure) {
    CString pathAndQuery = Path;
    pathAndQuery += L"?id=";
    // Encoded so that characters such as & or = in the identifier stay part of the id value
    // instead of splitting the query.
    pathAndQuery += CGetWebpage::UrlEncode(Identifier);
    const CString url = CGetWebpage::ServiceUrl(pathAndQuery);
    CString asking;
    asking.Format(L"Asking the vendor service: %s", url.toWChar());
    Post(asking, LoglevelInfo);
    CGetWebpage page;
    if (!page.Read(url)) {
        Failure.Format(L"%s %s (%s)",
                       page.Answered() ? L"answered nothing usable:" : L"could not be reached:",
                       url.toWChar(), CString::FromUtf8(page.Error()).toWChar());
        return false;
    }
    page.TrimBody();
    // Success means that the page was read; the trimmed text itself is not tested here, so
    // LookupRelayService checks for an empty host or port on its own.
    Answer = page.GetFullBody();
    Answer.Trim();
    return true;
}

// Leading decimal digits of at most the first nine characters; 0 without.
int ParsePort(const CString& Text) {
    std::string digits = Text.ToUtf8().substr(0, PortDigitsRead);
    // strtol stops at the first character that is no digit: "8443 x" gives 8443 and "abc" gives 0.
    // A leading minus is read too, which is why the caller tests for <= 0 and not just for 0.
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

}  // namespace

// Both route fields are cleared first, so a failed lookup cannot leave the values of an earlier
// one in use. The host is stored before the port is asked for: when only the port question fails,
// the host stays filled beside port 0. Readers therefore have to test both fields.
CString CLoginExchange::LookupRelayService() {
    RunState.Route.RelayServiceServer.Empty();
    RunState.Route.RelayServicePort = 0;
    CString server;
    CString failure;
    CString reason;
    if (!AskWebService(L"/dns/clientgetrelayserver.php", Config.RelayMachineIdentifier, server,
                       failure)) {
        reason.Format(L"Relay lookup of the relay host: the vendor service %s", failure.toWChar());
        return reason;
    }
    RunState.Route.RelayServiceServer = server;
    CString port;
    if (!AskWebService(L"/dns/clientgetrelayport.php", Config.RelayMachineIdentifier, port,
                       failure)) {
        reason.Format(L"Relay lookup of the relay port: the vendor service %s", failure.toWChar());
        return reason;
    }
    if (!port.IsEmpty()) RunState.Route.RelayServicePort = ParsePort(port);
    // Both questions were answered, but the pair cannot be used. The raw texts go into the reason,
    // so a port answer of "abc", stored as 0, still shows up as it came.
    if (RunState.Route.RelayServiceServer.IsEmpty() || RunState.Route.RelayServicePort <= 0)
        reason.Format(L"Relay lookup: the vendor service named host '%s' and port '%s'",
                      server.toWChar(), port.toWChar());
    return reason;
}

bool CLoginExchange::ConnectToServer(CSocketClass* pConnectionSocket, CProject* pProject,
                                     CConnectionRole Role) {
    if (pConnectionSocket == nullptr) return false;
    // Cleared on each attempt, so that a later login failure does not log the reason of an older
    // connect.
    ConnectFailure.Empty();
    bool connected = Config.RelayService
                         ? ConnectThroughRelay(pConnectionSocket, pProject, Role)
                         : pConnectionSocket->ConnectTimeOut(
                               RunState.Route.ServerIP, Config.ServerListenPort, ConnectTimeOutMs);
    // Kept for direct connections only; the relay path posts its own lines while it runs.
    if (!connected && !Config.RelayService) ConnectFailure = ConnectDetail(*pConnectionSocket);
    // Started only once the way is complete. In relay mode that is after the identifier was
    // accepted, so this start cannot disturb the identifier exchange.
    if (connected) Link.StartKeepAliveThread();
    return connected;
}

bool CLoginExchange::ConnectThroughRelay(CSocketClass* pConnectionSocket, CProject* pProject,
                                         CConnectionRole Role) {
    CString lookupFailure;
    // A host and port already in the route are used again without a lookup; one missing value is
    // enough to ask for both anew.
    if (RunState.Route.RelayServiceServer.IsEmpty() || RunState.Route.RelayServicePort == 0)
        lookupFailure = LookupRelayService();
    if (RunState.Route.RelayServiceServer.IsEmpty() || RunState.Route.RelayServicePort == 0) {
        Link.PostLog(Language.Error_RelayserverUnableGetServname, LoglevelWarning);
        if (!lookupFailure.IsEmpty()) Link.PostLog(lookupFailure, LoglevelWarning);
    }
    if (!pConnectionSocket->ConnectTimeOut(RunState.Route.RelayServiceServer,
                                           RunState.Route.RelayServicePort, ConnectTimeOutMs)) {
        // A transfer slot fails silently here and in the identifier step below, where it also
        // passes RaiseWarning as false.
        if (!IsSlot(Role)) {
            Link.PostLog(Language.Error_UnableConnectRelayserver, LoglevelWarning);
            Link.PostLog(ConnectDetail(*pConnectionSocket), LoglevelWarning);
        }
        return false;
    }
    if (ConnectMachineidentifier(Config.RelayMachineIdentifier, pConnectionSocket, !IsSlot(Role)))
        return true;
    // Only a project outside a transfer slot has a socket that the main thread can replace;
    // without a project the attempt ends here.
    if (pProject != nullptr && !IsSlot(Role)) return RetryRelayOnNewSocket(pProject);
    if (!IsSlot(Role)) Link.PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
    return false;
}

// The relay did not take the identifier: the main thread replaces the
// project's socket, and the connection is tried once more on the new one.
bool CLoginExchange::RetryRelayOnNewSocket(CProject* pProject) {
    // Has to be cleared before the request is posted. A true left from an earlier replacement
    // would end the wait at once, and clearing it afterwards could erase the new announcement.
    pProject->SocketRecreated = false;
    bool replaced = false;
    // Without a queue nobody would receive the request, so the wait is skipped and the retry
    // counts as failed.
    if (Link.MessageQueue() != nullptr) {
        Link.PostReInitSocket(pProject);
        // The socket service announces the new socket on the stop wake-up.
        StopWakeup.WaitFor(SocketReplacementLimit,
                           [pProject] { return pProject->SocketRecreated || TerminateApp; });
        // The wait also ends at the time limit or on TerminateApp, so the flag decides whether
        // there is a new socket.
        replaced = pProject->SocketRecreated;
    }
    if (!replaced) {
        Link.PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
        return false;
    }
    // From here on the project's new socket is used; the one on which the identifier failed is not
    // touched again.
    CSocketClass* socket = pProject->pNewSocket;
    if (socket == nullptr ||
        !socket->ConnectTimeOut(RunState.Route.RelayServiceServer, RunState.Route.RelayServicePort,
                                ConnectTimeOutMs)) {
        Link.PostLog(Language.Error_UnableConnectRelayserver, LoglevelWarning);
        if (socket != nullptr) Link.PostLog(ConnectDetail(*socket), LoglevelWarning);
        return false;
    }
    // A second refusal is final: no further replacement is asked for, which limits the retry to
    // one round.
    if (ConnectMachineidentifier(Config.RelayMachineIdentifier, socket, true)) return true;
    Link.PostLog(Language.Error_RelayserverUnableSetIdentifier, LoglevelWarning);
    return false;
}

bool CLoginExchange::ConnectMachineidentifier(const CString& Identifier,
                                              CSocketClass* pConnectionSocket, bool RaiseWarning) {
    unsigned int length = static_cast<unsigned int>(
        CLoginPayload::BuildMachineIdentifierRequest(Link.TX(), Identifier));
    unsigned int received = 0;
    // The order of the conditions matters: a length of 0 means there is no request to send, and RX
    // holds an answer worth testing only after TXHandler succeeded. The socket is the one passed
    // in, because a retry runs on the project's new socket.
    return length > 0 &&
           Link.TXHandler(pConnectionSocket, L"Machine Identifier to relay",
                          PacketCommand::MachineIdentifier, length,
                          CLoginPayload::MachineIdentifierAnswerLength, received, ConnectTimeOutMs,
                          true, RaiseWarning) &&
           CPacketFrame::HasStatus(Link.RX(), received, PacketStatus::Ok);
}

bool CLoginExchange::ClientGetExternalIP() {
    if (!Link.Connected() || !Link.IsLoggedIn()) return false;
    unsigned int length = static_cast<unsigned int>(
        CPacketFrame::BuildShort(Link.TX(), PacketCommand::GetExternalIP, nullptr, 0));
    unsigned int received = 0;
    if (!Link.TXHandler(Link.GetSocket(), L"GetExternalIP", PacketCommand::GetExternalIP, length, 0,
                        received, CServerConnection::ExchangeTimeOut, false, true))
        return false;
    // Byte 3 of the answer is the length of the address text, which starts right behind the
    // header. On any earlier return NewServerIP keeps its old value.
    RunState.Route.NewServerIP =
        CPacketFrame::BytesToText(Link.RX() + CPacketFrame::HeaderLength, Link.RX()[3]);
    return true;
}

void CLoginExchange::UpdateServerIP() {
    CString domain = L".";
    domain += CString::FromUtf8(BuildSettings::DynamicNameDomain);
    const CString& address = Config.ServerAddress;
    int at = address.Find(domain);
    // The name needs at least one character before the domain. With the domain example.org,
    // "home.example.org" is found at 4 and "home" is what the service is asked for. Addresses
    // containing "mpool" skip the lookup and are used as configured.
    if (at > 0 && address.Find(L"mpool") < 0) {
        CString answer;
        CString failure;
        // ServerIP is overwritten only when the service answered; after a failed lookup the
        // address used so far stays in place.
        if (AskWebService(L"/dns/getdns.php", address.Left(at), answer, failure)) {
            RunState.Route.ServerIP = answer;
        } else {
            CString text;
            text.Format(L"Address lookup of '%s': the vendor service %s", address.toWChar(),
                        failure.toWChar());
            Post(text, LoglevelWarning);
        }
        return;
    }
    RunState.Route.ServerIP = address;
}

// "Connecting to <host>:<port> failed: <reason>"
CString CLoginExchange::ConnectDetail(const CSocketClass& Socket) {
    CString text;
    text.Format(L"Connecting to %s failed: %s", CString::FromUtf8(Socket.Peer()).toWChar(),
                CString::FromUtf8(Socket.ConnectError()).toWChar());
    return text;
}
