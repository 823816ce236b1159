// The client's side of a test against a server on the loopback address:
// the configuration of a direct connection and a protocol object on a fresh
// socket.
#pragma once

#include <memory>

#include "Common/Client/CConfig.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CRunState.h"
#include "Common_Linux/CSocketClass.h"
#include "Common_Linux/CString.h"

// Config for a direct connection (no relay) to 127.0.0.1.
inline void UseDirectLoopback() {
    Config.RelayService = false;
    RunState.Route.ServerIP = Config.ServerAddress = L"127.0.0.1";
    RunState.Route.RelayServiceServer.Empty();
    RunState.Route.RelayServicePort = 0;
}

// A protocol object (Network: CNetzwerkHandling or a test's subclass of it)
// aimed at the loopback server on Port, reporting to Dialog and ready to
// log in with GlobalKey. Ready tells whether its socket could be prepared.
template <class Network = CNetzwerkHandling>
std::unique_ptr<Network> LoopbackNetwork(int Port, const CString& GlobalKey, CMainDialog& Dialog,
                                         bool& Ready) {
    Config.ServerListenPort = Port;
    auto network = std::make_unique<Network>();
    network->SetSocket(new CSocketClass);
    network->SetGlobalKey(GlobalKey);
    network->SetDlgPointerForMessages(&Dialog);
    Ready = network->Init();
    return network;
}
