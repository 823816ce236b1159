// Quick transfers through the web exchange: only the key and the file's
// name travel over the connection; the file itself, packed and encrypted
// with a fresh key, goes through the vendor's HTTPS exchange (CCurlHandler).
// Every file of the way lies in the private temporary folder, created
// exclusively, and is removed on every path.
#include "Common/Client/CQuickTransferExchange.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/CCurlHandler.h"
#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/CUploadPayload.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/ClientGlobals.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two questions to the server: a wait of one second puts at most about ten of them
// on the connection.
constexpr auto DonePause = std::chrono::milliseconds(100);

}  // namespace

// True means the file counts as handled: the server reported it done, it was refused before it was
// read, or it was turned down for missing write access. Every other end returns false.
bool CQuickTransferExchange::SendFileQuick(const CString& Foldername, const CString& Filename,
                                           _FILETIME WriteTime, long long Filesize) {
    CString hash;
    CString packedName;
    CString packed;
    // Cleared before the first step, so that a reason left by an earlier file is not taken for
    // this one's.
    Last.HoldBack(CHoldReason::None);
    const CUploadExchange::CUploadSource source = Upload.PrepareSendFile(
        Foldername, Filename, WriteTime, Filesize, 0, hash, packedName, packed);
    // A file refused before it was read counts as handled.
    if (source != CUploadExchange::CUploadSource::Packed)
        return source == CUploadExchange::CUploadSource::Refused;
    // From here on the packed file exists, so no step returns early; failures run on to the unlink
    // calls below.
    const std::string packedPath = CServerConnection::Utf8Path(packed);
    const std::string encrypted = packedPath + ".enc";

    // Switched on for packing's slow successors, encryption and upload, during which this function
    // sends no packets itself. A return added before the matching call with false would leave it
    // on.
    Link.EnableKeepAlive(true);
    std::uint8_t key[16];
    CSecureRandom::Fill(key, sizeof key);
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(key));
    // The plain packed copy is removed right after this step whether or not it succeeded; only the
    // encrypted one is needed for the upload.
    const bool sealed = aes.EncryptFile(packed, CString::FromUtf8(encrypted));
    ::unlink(packedPath.c_str());
    CString text;
    text.Format(L"%s '%s', %s: %s\\%s", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(),
                Language.Client_Common_PrepareDoneFile.toWChar(), Foldername.toWChar(),
                Filename.toWChar());
    Link.PostLog(text, LoglevelInfo);
    // Stays empty when encryption failed: nothing is posted then, and the comparison with
    // "success" below takes the failure branch.
    CString answer;
    if (sealed)
        answer = CCurlHandler(&TerminateApp)
                     .UploadFile(CString::FromUtf8(encrypted), L"uploadedfile",
                                 CCurlHandler::UploadClientUrl(Config.RelayMachineIdentifier));
    Link.EnableKeepAlive(false);

    bool result = false;
    bool noWriteAccess = false;
    // The order matters: the announcement hands over the key and name of a file that must already
    // lie in the exchange, and asking for completion makes sense only after the announcement was
    // accepted.
    if (answer != L"success") {
        result = false;
    } else if (!AnnounceTransmitFile(Foldername, Filename, hash, WriteTime, Filesize, packedName,
                                     key, noWriteAccess)) {
        // A refusal for missing write access counts as handled; any other failed announcement
        // gives false.
        result = noWriteAccess;
    } else if (WaitUntilQuickUploadDone()) {
        result = true;
        Upload.LogTransmitted(Foldername, Filename);
    }
    ::unlink(encrypted.c_str());
    return result;
}

// False covers the time limit, a lost connection and the end of the program alike.
bool CQuickTransferExchange::WaitUntilQuickUploadDone() {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = Clock::now() + Link.Env().Timing().QuickUploadWaitLimit();
    while (!TerminateApp && Link.Connected()) {
        if (TransmitFileDownloadDone()) return true;
        // Tested after the question, so even a limit of zero allows one question while the
        // connection stands.
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(DonePause);
    }
    return false;
}

// --- 0x36 ----------------------------------------------------------------

bool CQuickTransferExchange::TransmitFileDownloadDone() {
    // False means either "not yet" or a failed exchange; the waiting loop tells them apart by
    // looking at the connection again.
    if (!Link.Connected()) return false;
    const std::size_t length = CUploadPayload::BuildDoneQuery(Link.TX());
    unsigned int received = 0;
    // The answer buffer is examined only once the exchange has succeeded, so leftovers of an
    // earlier answer cannot pass for Done.
    return Link.TXHandler(Link.GetSocket(), L"Download File Done", PacketCommand::DownloadFileDone,
                          static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength,
                          received, CServerConnection::ExchangeTimeOut, true, false) &&
           CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength, PacketStatus::Done);
}

// --- 0x35 ----------------------------------------------------------------

bool CQuickTransferExchange::AnnounceTransmitFile(const CString& Foldername,
                                                  const CString& Filename, const CString& FileHash,
                                                  _FILETIME WriteTime, long long Filesize,
                                                  const CString& ZIPFilenameEncrypted,
                                                  const std::uint8_t* AESKey, bool& NoWriteAccess) {
    // Set before the first return, because the caller reads it after every false result.
    NoWriteAccess = false;
    if (!Link.Connected()) return false;
    CUploadAnnouncement announced =
        CUploadExchange::Announcement(Foldername, Filename, FileHash, WriteTime, Filesize);
    announced.ExchangeName = ZIPFilenameEncrypted;
    // The size comes from the destination field, so AESKey must point to at least that many bytes.
    std::memcpy(announced.ExchangeKey, AESKey, sizeof announced.ExchangeKey);
    CAES& cipher = Link.SessionCipher();
    if (Filesize < 0) return false;
    const std::size_t length =
        CUploadPayload::BuildAnnouncement(Link.TX(), announced, true, cipher);
    // Length 0 means there is no packet to send; the reason is recorded in Last and the server is
    // not contacted.
    if (length == 0) return Last.HoldBack(CHoldReason::TooLong);
    unsigned int received = 0;
    if (!Link.TXHandler(Link.GetSocket(), L"AnnounceTransmitFile",
                        PacketCommand::AnnounceTransmitFile, static_cast<unsigned int>(length),
                        CPacketFrame::StatusAnswerLength, received,
                        CServerConnection::ExchangeTimeOut, true, true))
        return false;
    // Prepared for UploadAnswer, which judges the server's reply and may set NoWriteAccess.
    CString failure;
    failure.Format(L"'%s\\%s' - %s", Foldername.toWChar(), Filename.toWChar(),
                   Language.Error_Unknown.toWChar());
    return Upload.UploadAnswer(Foldername, Filename, failure, NoWriteAccess);
}
