// Which connection carries one transfer of a synchronisation. Until the
// parallel transfer slots and the web file exchange are built, every file
// travels over the project's own connection (slot number 0), whatever its
// size; this is the one place that choice is made.
#pragma once

#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CNetzwerkHandling;

class CTransferRoute {
public:
    explicit CTransferRoute(CNetzwerkHandling& Network) : Net(Network) {}

    // True when the file stands in the project folder as the server has it.
    bool ReceiveFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                     long long ServerFilesize, int NumberFilesSynced);
    // True when the server has the file (or refused it for good).
    bool SendFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                  long long Filesize);

private:
    CNetzwerkHandling& Net;
};
