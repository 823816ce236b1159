// Connecting and logging in: the way to the home server (directly, or
// through the relay service whose host and port the vendor's relay lookup
// names), the session key (0x10), the login (0x11), the logout (0x12), the
// relay identifier (0x62), the server's external address (0x64) and the
// server address from the vendor name service.
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread;
// it works on the protocol object's connection, whose identity a login
// fills. A failed step logs its own line, posts one error notice per kind
// of failure until the next success (a transfer slot posts none), closes
// the connection and asks the main thread to replace a project's socket.
#pragma once

#include "Common/Client/CConnectionRole.h"
#include "Common/Client/CLoginRequest.h"
#include "Common/Client/CServerConnection.h"
#include "Common_Linux/CString.h"

class CProject;
class CSocketClass;

class CLoginExchange {
public:
    explicit CLoginExchange(CServerConnection& Connection) : Link(Connection) {}

    // The steps as CNetzwerkHandling names them: the whole login (which
    // refreshes the server address when it fails), its connection, relay
    // identifier, session key and login request, and the logout.
    bool Login(const CLoginRequest& Request, CConnectionRole Role, CString& TotalHash,
               CProject* pProject);
    bool ExecuteLogin(const CLoginRequest& Request, CConnectionRole Role, CString& TotalHash,
                      CProject* pProject);
    bool ConnectToServer(CSocketClass* pConnectionSocket, CProject* pProject, CConnectionRole Role);
    bool ConnectMachineidentifier(const CString& Identifier, CSocketClass* pConnectionSocket,
                                  bool RaiseWarning);
    bool GetSessionKey(CConnectionRole Role);
    bool Login(CString& TotalHash, CConnectionRole Role);
    void Logout(CProject* pProject, CConnectionRole Role);
    bool GetRefusedParallelSync() const { return LoginRefusedParallelSync; }
    bool ClientGetExternalIP();  // 0x64: fills RunState.Route.NewServerIP

    // RunState.Route.ServerIP from Config.ServerAddress, asking the vendor
    // name service for addresses in the dynamic-name domain.
    static void UpdateServerIP();
    // RunState.Route.RelayServiceServer and RunState.Route.RelayServicePort
    // from the relay lookup service for Config.RelayMachineIdentifier;
    // empty and 0 when the lookup fails. Returns why it failed (which step,
    // and whether the service was out of reach or answered nothing usable),
    // empty on success.
    static CString LookupRelayService();

private:
    static bool IsSlot(CConnectionRole Role) { return Role == CConnectionRole::TransferSlot; }
    void LoginFailureEnding(const CString& Text, CProject* pProject, CConnectionRole Role);
    void Disconnect(CProject* pProject, CConnectionRole Role);
    CString ProjectLine(const CString& Entry) const;
    void LogProjectRefusal(const CString& Entry, int Level) const;
    bool ConnectThroughRelay(CSocketClass* pConnectionSocket, CProject* pProject,
                             CConnectionRole Role);
    bool RetryRelayOnNewSocket(CProject* pProject);
    static CString ConnectDetail(const CSocketClass& Socket);

    CServerConnection& Link;
    bool LoginErrorShowed = false;
    bool LogoutErrorShowed = false;
    bool LoginRefusedParallelSync = false;
    bool LoginRefusedNoNoreClients = false;
    bool LoginRefusedBackupRunning = false;
    // Why the last direct connection failed ("Connecting to host:port
    // failed: reason"); logged after the line of the failed login.
    CString ConnectFailure;
};
