// A quick download: the server leaves the file, packed and encrypted with
// the download's key, in the vendor's HTTPS exchange (CCurlHandler); only
// its name travels over the connection. Every file of the way lies in the
// private temporary folder, created exclusively, and is removed on every
// path.
#include <unistd.h>

#include <atomic>

#include "Common/CCurlHandler.h"
#include "Common/CDownloadPayload.h"
#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CDownloadExchange.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CGetWebpage.h"

namespace {

constexpr std::size_t MaxServerName = 93;

// Server file names become part of local paths and exchange addresses:
// letters, digits, ".", "_" and "-" only, and no leading dot.
bool IsPlainServerName(const CString& Name) {
    const std::wstring name = Name.toString();
    if (name.empty() || name.size() > MaxServerName || name[0] == L'.') return false;
    for (const wchar_t c : name) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

bool CDownloadExchange::ReceiveFileDone(const CString& Filename, long long Filesize) {
    ReceivedFileHash.Empty();
    if (!WaitUntilReady()) return false;
    const CString server = TXServerFileName;
    if (!IsPlainServerName(server)) {
        CString text;
        text.Format(L"%s: '%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                    server.toWChar());
        Link.PostLog(text, LoglevelError);
        return false;
    }
    // The connection stays open while the file travels beside it.
    Link.EnableKeepAlive(true);
    const bool ok = FetchFromExchange(server, Filename, Filesize);
    Link.EnableKeepAlive(false);
    return ok;
}

bool CDownloadExchange::FetchFromExchange(const CString& ServerName, const CString& Filename,
                                          long long Filesize) {
    const std::string base =
        CServerConnection::Utf8Path(Config.TempFolder) + "/" + ServerName.ToUtf8();
    const std::string encrypted = base + ".zip.enc";
    const std::string packed = base + ".zip";
    const std::string plain = base + ".dat";
    const std::string transfer = CServerConnection::Utf8Path(TransferFilePath(Filename));
    if (transfer.empty()) return false;
    CCurlHandler curl(&TerminateApp);
    if (!curl.DownloadFile(CString::FromUtf8(encrypted),
                           CCurlHandler::ExchangeFileUrl(Config.RelayMachineIdentifier, ServerName),
                           static_cast<long long>(PackedLimit(Filesize))))
        return false;
    // The exchange's copy is not needed any more; its answer does not matter.
    CGetWebpage().Read(
        CCurlHandler::DeleteServerFileUrl(Config.RelayMachineIdentifier, ServerName));
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(TXAESKey));
    bool ok = aes.DecryptFile(CString::FromUtf8(encrypted), CString::FromUtf8(packed));
    ::unlink(encrypted.c_str());
    const bool travelledPlain = Filesize > CDownloadPayload::LargestPackedFile;
    ok = ok && UnpackTransfer(Filename, packed, plain, travelledPlain,
                              static_cast<unsigned long long>(Filesize));
    if (ok && travelledPlain)
        ReceivedFileHash = CMD5Generator().GenerateFileHash(CString::FromUtf8(plain));
    ok = ok && ::rename(plain.c_str(), transfer.c_str()) == 0;
    ::unlink(packed.c_str());
    ::unlink(plain.c_str());
    return ok;
}
