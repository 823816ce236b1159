// The server's side of a synchronisation's first step: rescan the project
// (0x15), poll until the scan is done (0x16) and pack its result for the
// download (0x20). Each is a short request with a 7-byte status answer.
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread,
// over the protocol object's connection. Each request needs the connection
// (0x15 and 0x16 also the login) and is false without sending otherwise; a
// refused packing is logged and noticed once until it succeeds again.
#pragma once

#include "Common/Client/CServerConnection.h"

class CServerScanExchange {
public:
    explicit CServerScanExchange(CServerConnection& Connection) : Link(Connection) {}

    bool RescanServer();      // 0x15: the server scans the project again
    bool RescanServerDone();  // 0x16: true once that scan has finished
    bool PrepareResultXML();  // 0x20: the scan result is packed for download

private:
    CServerConnection& Link;
    bool PrepareServerXMLErrorShowed = false;
};
