// Quick transfers through the web exchange: only the key and the file's
// name travel over the connection; the file itself, packed and encrypted
// with a fresh key, goes through the vendor's HTTPS exchange (CCurlHandler).
// Every file of the way lies in the private temporary folder, created
// exclusively, and is removed on every path.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Common/CCurlHandler.h"
#include "Common/CDownloadPayload.h"
#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/CUploadPayload.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CGetWebpage.h"
#include "Common_Linux/CSocketClass.h"
#include "Common_Linux/ZIP/CZip.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto DonePause = std::chrono::milliseconds(100);
// Only ASCII characters pass the check below, so this is also the length in bytes: with ".zip.enc"
// appended, a local file name has at most 93 + 8 = 101.
constexpr std::size_t MaxServerName = 93;

// Server file names become part of local paths and exchange addresses:
// letters, digits, ".", "_" and "-" only, and no leading dot.
bool IsPlainServerName(const CString& Name) {
    const std::wstring name = Name.toString();
    // Refusing a leading dot also rules out "." and "..". As no slash passes either, the name
    // cannot lead out of the temporary folder.
    if (name.empty() || name.size() > MaxServerName || name[0] == L'.') return false;
    for (const wchar_t c : name) {
        // Fixed ranges are used so that the result does not depend on the locale; a letter such as
        // "ä" is refused.
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

// --- Download ------------------------------------------------------------

bool CNetzwerkHandling::ReceiveFileDone(const CString& Filename, long long Filesize) {
    // Emptied first, so that the hash of an earlier download cannot be taken for this one's.
    ReceivedFileHash.Empty();
    if (!WaitUntilReady()) return false;
    // A copy taken once the wait has succeeded. The name that was checked is therefore the very
    // one used for the paths and addresses.
    const CString server = TXServerFileName;
    if (!IsPlainServerName(server)) {
        CString text;
        text.Format(L"%s: '%s'", Language.Client_Common_UnsafeServerName.toWChar(),
                    server.toWChar());
        PostLog(text, LoglevelError);
        return false;
    }
    // The connection stays open while the file travels beside it.
    EnableKeepAlive(true);
    // The result is kept in a variable so that keep-alives are switched off after a failure as
    // well, before the next exchange uses the shared buffers.
    const bool ok = FetchFromExchange(server, Filename, Filesize);
    EnableKeepAlive(false);
    return ok;
}

// The file passes through three names before its final one: for the server name "a1" these are
// a1.zip.enc as downloaded, a1.zip once decrypted and a1.dat once unpacked. The transfer path
// appears only with the last step, so a file found there is complete.
bool CNetzwerkHandling::FetchFromExchange(const CString& ServerName, const CString& Filename,
                                          long long Filesize) {
    const std::string base = Utf8Path(Config.TempFolder) + "/" + ServerName.ToUtf8();
    const std::string encrypted = base + ".zip.enc";
    const std::string packed = base + ".zip";
    const std::string plain = base + ".dat";
    const std::string transfer = Utf8Path(TransferFilePath(Filename));
    // Tested before the download, so nothing has been created yet when there is no path to deliver
    // to.
    if (transfer.empty()) return false;
    CCurlHandler curl(&TerminateApp);
    // PackedLimit bounds what the exchange may deliver, so an oversized answer cannot fill the
    // disc.
    if (!curl.DownloadFile(CString::FromUtf8(encrypted),
                           CCurlHandler::ExchangeFileUrl(Config.RelayMachineIdentifier, ServerName),
                           static_cast<long long>(PackedLimit(Filesize))))
        return false;
    // The exchange's copy is not needed any more; its answer does not matter.
    CGetWebpage().Read(CCurlHandler::DeleteServerFileUrl(Config.RelayMachineIdentifier, ServerName));
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(TXAESKey));
    bool ok = aes.DecryptFile(CString::FromUtf8(encrypted), CString::FromUtf8(packed));
    ::unlink(encrypted.c_str());
    // The comparison is strict: a file of exactly LargestPackedFile bytes still counts as packed.
    const bool travelledPlain = Filesize > CDownloadPayload::LargestPackedFile;
    ok = ok && UnpackTransfer(Filename, packed, plain, travelledPlain,
                              static_cast<unsigned long long>(Filesize));
    // For these files the hash is taken from the unpacked data, and it must be taken before the
    // rename, after which the plain path no longer exists.
    if (ok && travelledPlain)
        ReceivedFileHash = CMD5Generator().GenerateFileHash(CString::FromUtf8(plain));
    // Runs only when every earlier step succeeded. After a successful rename the unlink of the
    // plain path finds nothing; after a failure it removes what was left.
    ok = ok && ::rename(plain.c_str(), transfer.c_str()) == 0;
    ::unlink(packed.c_str());
    ::unlink(plain.c_str());
    return ok;
}

// --- Upload --------------------------------------------------------------

bool CNetzwerkHandling::SendFileQuick(const CString& Foldername, const CString& Filename,
                                      _FILETIME WriteTime, long long Filesize) {
    CString hash;
    CString packedName;
    CString packed;
    // Clears the reason left by an earlier transfer, so that LastHold speaks of this one.
    Hold(CHoldReason::None);
    const CUploadSource source =
        PrepareSendFile(Foldername, Filename, WriteTime, Filesize, 0, hash, packedName, packed);
    // A file refused before it was read counts as handled.
    if (source != CUploadSource::Packed) return source == CUploadSource::Refused;
    // PrepareSendFile sets its outputs only for Packed, so the paths are derived after that check,
    // and the returns above have no file to remove.
    const std::string packedPath = Utf8Path(packed);
    const std::string encrypted = packedPath + ".enc";

    EnableKeepAlive(true);
    std::uint8_t key[16];
    // One key per upload: it encrypts the file here and is handed to the server by
    // AnnounceTransmitFile below.
    CSecureRandom::Fill(key, sizeof key);
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(key));
    // The packed file is removed right after this, whether or not the encryption worked, because
    // only the encrypted one is needed from here on.
    const bool sealed = aes.EncryptFile(packed, CString::FromUtf8(encrypted));
    ::unlink(packedPath.c_str());
    CString text;
    text.Format(L"%s '%s', %s: %s\\%s", Language.Common_Project.toWChar(), Projectname.toWChar(),
                Language.Client_Common_PrepareDoneFile.toWChar(), Foldername.toWChar(),
                Filename.toWChar());
    PostLog(text, LoglevelInfo);
    // When the encryption failed nothing is posted, the answer is not "success", and so the upload
    // is not announced.
    CString answer;
    if (sealed)
        answer = CCurlHandler(&TerminateApp)
                     .UploadFile(CString::FromUtf8(encrypted), L"uploadedfile",
                                 CCurlHandler::UploadClientUrl(Config.RelayMachineIdentifier));
    // Must come before the announcement, which uses the same buffers and socket as the keep-alive
    // thread.
    EnableKeepAlive(false);

    bool result = false;
    bool noWriteAccess = false;
    if (answer != L"success") {
        result = false;
    } else if (!AnnounceTransmitFile(Foldername, Filename, hash, WriteTime, Filesize, packedName,
                                     key, noWriteAccess)) {
        // A refusal for lack of write access is final, so the file counts as handled and the
        // result is true. Any other failed announcement gives false.
        result = noWriteAccess;
    } else if (WaitUntilQuickUploadDone()) {
        result = true;
        text.Format(L"%s '%s': %s '%s\\%s'", Language.Common_Project.toWChar(),
                    Projectname.toWChar(), Language.Network_ServerFileTransmitted.toWChar(),
                    Foldername.toWChar(), Filename.toWChar());
        PostLog(Slashes(text), LoglevelInfo);
    }
    ::unlink(encrypted.c_str());
    return result;
}

bool CNetzwerkHandling::WaitUntilQuickUploadDone() {
    // A steady clock is used, so changing the system time neither shortens nor lengthens the wait.
    const auto deadline = Clock::now() + Env.Timing().QuickUploadWaitLimit();
    while (!TerminateApp && IsConnected) {
        // Asked before the deadline is tested, so even a limit of zero allows one query. A query
        // that gets no answer counts as not done yet and is repeated after the pause.
        if (TransmitFileDownloadDone()) return true;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(DonePause);
    }
    return false;
}

// --- 0x36 ----------------------------------------------------------------

bool CNetzwerkHandling::TransmitFileDownloadDone() {
    if (!IsConnected) return false;
    const std::size_t length = CUploadPayload::BuildDoneQuery(TXBuffer);
    unsigned int received = 0;
    // RaiseWarning is false because failed queries are tolerated while polling. The status is read
    // only after TXHandler has succeeded, which with CheckRXLength means that exactly
    // StatusAnswerLength bytes have arrived.
    return TXHandler(pSocket, L"Download File Done", PacketCommand::DownloadFileDone,
                     static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength, received,
                     ExchangeTimeOut, true, false) &&
           CPacketFrame::HasStatus(RXBuffer, CPacketFrame::StatusAnswerLength, PacketStatus::Done);
}
