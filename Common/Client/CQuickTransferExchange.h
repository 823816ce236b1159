// A quick upload through the web exchange: the file is packed (by the
// upload exchange), encrypted with a fresh key, posted to the vendor's HTTPS
// exchange and announced (0x35) with that key; then the server is asked
// (0x36) until it has fetched and installed it. (The quick download belongs
// to the download exchange, whose key and names it uses.)
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread,
// over the protocol object's connection, which it keeps alive while the
// file travels beside it. An upload the exchange did not accept is not
// announced; every file of the way is removed on every path.
#pragma once

#include <cstdint>

#include "Common/Client/CServerConnection.h"
#include "Common/Client/CTransferOutcome.h"
#include "Common/Client/CUploadExchange.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CQuickTransferExchange {
public:
    CQuickTransferExchange(CServerConnection& Connection, CUploadExchange& Uploads,
                           CTransferOutcome& Outcome)
        : Link(Connection), Upload(Uploads), Last(Outcome) {}

    // One project file through the web exchange (see
    // CNetzwerkHandling::SendFileQuick).
    bool SendFileQuick(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                       long long Filesize);
    // Its steps, as CNetzwerkHandling names them: the announcement (0x35)
    // and the question whether the server has the file (0x36).
    bool AnnounceTransmitFile(const CString& Foldername, const CString& Filename,
                              const CString& FileHash, _FILETIME WriteTime, long long Filesize,
                              const CString& ZIPFilenameEncrypted, const std::uint8_t* AESKey,
                              bool& NoWriteAccess);
    bool TransmitFileDownloadDone();

private:
    bool WaitUntilQuickUploadDone();

    CServerConnection& Link;
    CUploadExchange& Upload;
    CTransferOutcome& Last;
};
