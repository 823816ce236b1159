// An upload over the connection: the local file is opened and packed
// (CNetzwerkHandlingUploadSource.cpp), announced (0x32), sent in encrypted
// chunks of at most 63999 file bytes (0x33) and closed with the end frame;
// then the client waits until the server has unpacked and checked it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CFile.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/ClientGlobals.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DefaultAvailabilityWait = 3600000;  // ms: one hour
std::atomic<int> AvailabilityWaitLimit{DefaultAvailabilityWait};
constexpr auto AvailabilityPause = std::chrono::milliseconds(100);

constexpr int AnnounceTimeOut = 15000;  // ms
constexpr std::size_t HashLength = 32;
constexpr std::size_t AnnounceHeader = 21;  // plaintext bytes before the text
constexpr std::size_t MaxAnnounceText =
    CPacketFrame::MaxEncryptedLong - AnnounceHeader - 1;  // with the filler byte
constexpr std::size_t QuickAnnounceHeader = 38;  // 0x35: the key comes before the text
constexpr std::size_t MaxQuickAnnounceText = CPacketFrame::MaxEncryptedLong - QuickAnnounceHeader - 1;

// The data frame of 0x33.
constexpr std::size_t ChunkBytes = 63999;  // file bytes of one frame
constexpr std::size_t ChunkData = 64000;   // room for the encrypted bytes
constexpr std::size_t FrameHeader = 10;
constexpr std::size_t DigestOffset = 10;
constexpr std::size_t DataOffset = 42;
constexpr unsigned int DataFrameLength = 64042;
constexpr std::uint8_t CheckedHeaderLength = 0x05;
constexpr std::uint8_t DataMarker = 0xCC;
constexpr int ChunkBudget = 3;

void PutLittle64(std::uint8_t* At, unsigned long long Value) {
    for (int i = 0; i < 8; ++i) At[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

unsigned long long FileTimeValue(const _FILETIME& Time) {
    return (static_cast<unsigned long long>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
}

}  // namespace

void CNetzwerkHandling::SetAvailabilityWaitLimit(int Milliseconds) {
    AvailabilityWaitLimit = Milliseconds > 0 ? Milliseconds : DefaultAvailabilityWait;
}


// --- The whole upload ------------------------------------------------------

bool CNetzwerkHandling::SendFile(const CString& Foldername, const CString& Filename,
                                 _FILETIME WriteTime, long long Filesize, int SlotIndex) {
    CString hash;
    CString packedName;
    CString packed;
    Hold(CHoldReason::None);
    const CUploadSource source = PrepareSendFile(Foldername, Filename, WriteTime, Filesize,
                                                 SlotIndex, hash, packedName, packed);
    // A file refused before it was read counts as handled: the next cycle
    // decides on what stands there then.
    if (source != CUploadSource::Packed) return source == CUploadSource::Refused;
    bool result = false;
    bool noWriteAccess = false;
    if (!PrepareTransmitFile(Foldername, Filename, hash, WriteTime, Filesize, noWriteAccess)) {
        result = noWriteAccess;
    } else {
        CString text;
        text.Format(L"%s '%s', %s: %s\\%s", Language.Common_Project.toWChar(),
                    Projectname.toWChar(), Language.Client_Common_PrepareDoneFile.toWChar(),
                    Foldername.toWChar(), Filename.toWChar());
        PostLog(Slashes(text), LoglevelInfo);
        while (!TerminateApp) {
            unsigned int sent = 0;
            const bool ok = TransmitFile(Foldername, Filename, packed, sent);
            if (sent > 0 && ok) continue;
            if (sent == 0 && ok) {
                result = true;
                text.Format(L"%s '%s': %s '%s\\%s'", Language.Common_Project.toWChar(),
                            Projectname.toWChar(), Language.Network_ServerFileTransmitted.toWChar(),
                            Foldername.toWChar(), Filename.toWChar());
                PostLog(Slashes(text), LoglevelInfo);
            }
            break;
        }
        TXFile.Close();
        FileTXRunning = false;
        NextFrameReady = false;
        WaitUntilServerAvailable();
    }
    EndUpload(packed);
    return result;
}

// The server unpacks and checks the file before it takes the next command.
void CNetzwerkHandling::WaitUntilServerAvailable() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(AvailabilityWaitLimit.load());
    while (!TerminateApp && IsConnected && !CheckServerAvailable() && Clock::now() < deadline)
        std::this_thread::sleep_for(AvailabilityPause);
    // Late answers of failed checks are dropped now, without waiting for
    // bytes that will not come.
    if (CSocketClass* socket = pSocket) socket->DiscardPending();
}

void CNetzwerkHandling::EndUpload(const CString& ZIPFilename) {
    if (ZIPFilename.IsEmpty()) return;
    const std::string path = Utf8Path(ZIPFilename);
    if (!path.empty()) ::unlink(path.c_str());
}

// --- 0x32 ----------------------------------------------------------------

bool CNetzwerkHandling::PrepareTransmitFile(const CString& Foldername, const CString& Filename,
                                            const CString& FileHash, _FILETIME WriteTime,
                                            long long Filesize, bool& NoWriteAccess) {
    NoWriteAccess = false;
    if (!IsConnected) return false;
    const std::string text = Foldername.ToUtf8() + Filename.ToUtf8() + FileHash.ToUtf8();
    if (Filesize < 0) return false;
    if (text.size() > MaxAnnounceText) return Hold(CHoldReason::TooLong);  // not one frame
    std::uint8_t plain[AnnounceHeader + MaxAnnounceText + 1] = {};
    plain[1] = static_cast<std::uint8_t>(Foldername.GetLength());
    plain[2] = static_cast<std::uint8_t>(Filename.GetLength());
    plain[3] = static_cast<std::uint8_t>(FileHash.GetLength());
    plain[4] = static_cast<std::uint8_t>(text.size());
    PutLittle64(plain + 5, FileTimeValue(WriteTime));
    PutLittle64(plain + 13, static_cast<unsigned long long>(Filesize));
    std::memcpy(plain + AnnounceHeader, text.data(), text.size());
    const std::size_t n = text.size();
    if (!EncryptedLongExchange(L"PrepareTransmitFile", PacketCommand::PrepareTransmitFile, plain,
                               AnnounceHeader + n + 1, AnnounceHeader + n, false, true,
                               AnnounceTimeOut))
        return false;
    CString failure;
    failure.Format(L"%s: '%s\\%s' %s!", Language.Client_Common_PrepareFile.toWChar(),
                   Foldername.toWChar(), Filename.toWChar(), Language.Common_Failed.toWChar());
    return UploadAnswer(Foldername, Filename, failure, NoWriteAccess);
}

// The answer to an announcement (0x32, 0x35): accepted, refused for good
// (disc space, write access) or failed, which logs Failure and posts it as
// a notice.
bool CNetzwerkHandling::UploadAnswer(const CString& Foldername, const CString& Filename,
                                     const CString& Failure, bool& NoWriteAccess) {
    const unsigned int answer = CPacketFrame::StatusAnswerLength;
    if (CPacketFrame::HasStatus(RXBuffer, answer, PacketStatus::Accepted)) {
        FilePreparatonErrorShowed = false;
        return true;
    }
    if (CPacketFrame::HasStatus(RXBuffer, answer, PacketStatus::Done)) {
        NoWriteAccess = true;
        Hold(CHoldReason::DiscFull, true);
        LogUploadRefusal(Foldername, Filename, Language.Error_NoDiskSpace, LoglevelError);
        return false;
    }
    if (CPacketFrame::HasStatus(RXBuffer, answer, PacketStatus::Refused)) {
        NoWriteAccess = true;
        Hold(CHoldReason::ReadOnly, true);
        LogUploadRefusal(Foldername, Filename, Language.Error_NoWriteAccess, LoglevelWarning);
        return false;
    }
    const CString text = Slashes(Failure);
    PostLog(text, LoglevelWarning);
    PostErrorNotice(text, FilePreparatonErrorShowed);
    return false;
}

// --- 0x35 ----------------------------------------------------------------

bool CNetzwerkHandling::AnnounceTransmitFile(const CString& Foldername, const CString& Filename,
                                             const CString& FileHash, _FILETIME WriteTime,
                                             long long Filesize,
                                             const CString& ZIPFilenameEncrypted,
                                             const std::uint8_t* AESKey, bool& NoWriteAccess) {
    NoWriteAccess = false;
    if (!IsConnected) return false;
    const std::string text = Foldername.ToUtf8() + Filename.ToUtf8() +
                             ZIPFilenameEncrypted.ToUtf8() + FileHash.ToUtf8();
    if (Filesize < 0) return false;
    if (text.size() > MaxQuickAnnounceText) return Hold(CHoldReason::TooLong);
    std::uint8_t plain[QuickAnnounceHeader + MaxQuickAnnounceText + 1] = {};
    plain[1] = static_cast<std::uint8_t>(Foldername.GetLength());
    plain[2] = static_cast<std::uint8_t>(Filename.GetLength());
    plain[3] = static_cast<std::uint8_t>(FileHash.GetLength());
    plain[4] = static_cast<std::uint8_t>(text.size());
    plain[5] = static_cast<std::uint8_t>(ZIPFilenameEncrypted.GetLength());
    PutLittle64(plain + 6, FileTimeValue(WriteTime));
    PutLittle64(plain + 14, static_cast<unsigned long long>(Filesize));
    std::memcpy(plain + 22, AESKey, 16);
    std::memcpy(plain + QuickAnnounceHeader, text.data(), text.size());
    const std::size_t n = text.size();
    if (!EncryptedLongExchange(L"AnnounceTransmitFile", PacketCommand::AnnounceTransmitFile,
                               plain, QuickAnnounceHeader + n + 1, QuickAnnounceHeader + n, false,
                               true, ExchangeTimeOut))
        return false;
    CString failure;
    failure.Format(L"'%s\\%s' - %s", Foldername.toWChar(), Filename.toWChar(),
                   Language.Error_Unknown.toWChar());
    return UploadAnswer(Foldername, Filename, failure, NoWriteAccess);
}

void CNetzwerkHandling::LogUploadRefusal(const CString& Foldername, const CString& Filename,
                                         const CString& Reason, int Level) {
    CString text;
    text.Format(L"'%s\\%s' - %s", Foldername.toWChar(), Filename.toWChar(), Reason.toWChar());
    PostLog(Slashes(text), Level);
}

// --- 0x33 ----------------------------------------------------------------

bool CNetzwerkHandling::TransmitFile(const CString& Foldername, const CString& Filename,
                                     const CString& ZIPFilename, unsigned int& DatalengthSent) {
    DatalengthSent = 0;
    if (!FileTXRunning) {
        FileTXRunning = TXFile.Open(ZIPFilename, CFile::modeRead | CFile::typeBinary |
                                                     CFile::shareDenyNone);
        NextFrameReady = false;
    }
    if (!FileTXRunning) return false;
    unsigned int frameLength = 0;
    if (NextFrameReady) {
        std::memcpy(TXBuffer, NextFrame, NextFrameLength);
        frameLength = NextFrameLength;
        DatalengthSent = NextDatalength;
        NextFrameReady = false;
    } else {
        frameLength = BuildDataFrame(TXBuffer, DatalengthSent);
    }
    // The next frame is built while the server checks this one.
    if (DatalengthSent > 0) WhileAnswerPending = &CNetzwerkHandling::PrepareNextFrame;
    bool aborted = false;
    const bool result = SendChunk(Foldername, Filename, frameLength, aborted);
    WhileAnswerPending = nullptr;
    if (DatalengthSent == 0 && !aborted && !TerminateApp) {
        TXFile.Close();
        FileTXRunning = false;
        EndUpload(ZIPFilename);
    }
    return result;
}

void CNetzwerkHandling::PrepareNextFrame() {
    NextFrameLength = BuildDataFrame(NextFrame, NextDatalength);
    NextFrameReady = true;
}

// The next chunk of TXFile as a data frame in Frame (Datalength P = the
// chunk's bytes and the key byte), or the end frame (P = 0); its length.
unsigned int CNetzwerkHandling::BuildDataFrame(std::uint8_t* Frame, unsigned int& Datalength) {
    Datalength = 0;
    const unsigned int n = TXFile.Read(reinterpret_cast<char*>(TXFileBuffer) + 1,
                                       static_cast<unsigned long>(ChunkBytes));
    if (n == 0)
        return static_cast<unsigned int>(
            CPacketFrame::BuildShort(Frame, PacketCommand::TXFileClient2Server, nullptr, 0));
    CMD5Generator md5;
    md5.Update(TXFileBuffer + 1, n);
    md5.Final();
    const std::string digest = md5.GenerateResult().ToUtf8();
    // The key byte in front, every file byte scrambled with it.
    const std::uint8_t key = CSecureRandom::Byte();
    TXFileBuffer[0] = key;
    for (unsigned int i = 1; i <= n; ++i) TXFileBuffer[i] ^= key;
    Datalength = n + 1;
    AES.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    PayloadEncryptedLength = 0;
    AES.EncryptBinary(reinterpret_cast<const char*>(TXFileBuffer), Datalength,
                      reinterpret_cast<char*>(PayloadEncrypted), &PayloadEncryptedLength);
    Frame[0] = CPacketFrame::RequestMagic[0];
    Frame[1] = CPacketFrame::RequestMagic[1];
    Frame[2] = PacketCommand::TXFileClient2Server;
    Frame[3] = CheckedHeaderLength;
    CPacketFrame::PutLength16(Frame + 4, PayloadEncryptedLength);
    CPacketFrame::PutLength16(Frame + 6, Datalength);
    Frame[8] = DataMarker;
    Frame[9] = CalculateChecksum(Frame, FrameHeader - 1);
    std::memcpy(Frame + DigestOffset, digest.data(), HashLength);
    std::memcpy(Frame + DataOffset, PayloadEncrypted, PayloadEncryptedLength);
    // Only the last chunk leaves room, which is filled with random bytes.
    if (PayloadEncryptedLength < ChunkData)
        CSecureRandom::Fill(Frame + DataOffset + PayloadEncryptedLength,
                            ChunkData - PayloadEncryptedLength);
    return DataFrameLength;
}

// The frame in TXBuffer, again while the server answers 0x00 0x00, at most
// three times.
bool CNetzwerkHandling::SendChunk(const CString& Foldername, const CString& Filename,
                                  unsigned int FrameLength, bool& Aborted) {
    Aborted = false;
    for (int budget = ChunkBudget; budget > 0 && !TerminateApp;) {
        unsigned int received = 0;
        if (!TXHandler(pSocket, L"TXFileClient2Server", PacketCommand::TXFileClient2Server,
                       FrameLength, CPacketFrame::StatusAnswerLength, received, ExchangeTimeOut,
                       true, budget < 2)) {
            if (--budget == 0) Aborted = true;
            continue;
        }
        const unsigned int answer = CPacketFrame::StatusAnswerLength;
        if (CPacketFrame::HasStatus(RXBuffer, answer, PacketStatus::Accepted)) {
            FileTXErrorShowed = false;
            return true;
        }
        if (CPacketFrame::HasStatus(RXBuffer, answer, PacketStatus::Failed)) {
            --budget;
            continue;
        }
        CString text;
        text.Format(L"%s '%s', %s '%s\\%s' %s!", Language.Common_Project.toWChar(),
                    Projectname.toWChar(), Language.Client_Common_FileTransmission.toWChar(),
                    Foldername.toWChar(), Filename.toWChar(), Language.Common_Failed.toWChar());
        text = Slashes(text);
        PostLog(text, LoglevelWarning);
        PostErrorNotice(text, FileTXErrorShowed);
        return false;
    }
    return false;
}
