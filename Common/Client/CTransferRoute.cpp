#include "Common/Client/CTransferRoute.h"

#include "Common/Client/CNetzwerkHandling.h"

namespace {
constexpr int ProjectConnection = 0;
}

bool CTransferRoute::ReceiveFile(const CString& Foldername, const CString& Filename,
                                 _FILETIME WriteTime, long long ServerFilesize,
                                 int NumberFilesSynced) {
    return Net.ReceiveFile(Foldername, Filename, ServerFilesize, WriteTime, NumberFilesSynced,
                           ProjectConnection, false);
}

bool CTransferRoute::SendFile(const CString& Foldername, const CString& Filename,
                              _FILETIME WriteTime, long long Filesize) {
    return Net.SendFile(Foldername, Filename, WriteTime, Filesize, ProjectConnection);
}
