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
#include "Common/CUploadPayload.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CFile.h"
#include "Common_Linux/CSocketClass.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto AvailabilityPause = std::chrono::milliseconds(100);

// Used for 0x32 alone; AnnounceTransmitFile (0x35) and the chunks wait with ExchangeTimeOut.
constexpr int AnnounceTimeOut = 15000;  // ms
// Sends of one and the same frame in SendChunk; a failed exchange and a Failed answer both use one
// up.
constexpr int ChunkBudget = 3;

// The fields that 0x32 and 0x35 share. ExchangeName and ExchangeKey keep what the constructor gave
// them; AnnounceTransmitFile fills them in afterwards.
CUploadAnnouncement Announcement(const CString& Foldername, const CString& Filename,
                                 const CString& FileHash, _FILETIME WriteTime,
                                 long long Filesize) {
    CUploadAnnouncement announced;
    announced.Folder = Foldername;
    announced.File = Filename;
    announced.Digest = FileHash.ToUtf8();
    announced.WriteTime = WriteTime;
    announced.Size = Filesize;
    return announced;
}

}  // namespace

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
        // A refusal for a full disc or missing write access counts as handled, so the result is
        // true although nothing was sent; a failed exchange or any other answer gives false.
        result = noWriteAccess;
    } else {
        CString text;
        text.Format(L"%s '%s', %s: %s\\%s", Language.Common_Project.toWChar(),
                    Projectname.toWChar(), Language.Client_Common_PrepareDoneFile.toWChar(),
                    Foldername.toWChar(), Filename.toWChar());
        PostLog(Slashes(text), LoglevelInfo);
        // Each pass sends one frame, and sent tells which: above 0 a chunk, 0 the end frame. A
        // packed file of 100000 bytes takes three passes: 63999 bytes (sent 64000), 36001 bytes
        // (sent 36002) and the end frame (sent 0). Only that last one, once accepted, makes the
        // result true; a failed pass or TerminateApp leaves it false.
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
        // TransmitFile closes the file after an end frame, but not after a failed chunk.
        // FileTXRunning must be false here, or the next upload would skip its Open and read on in
        // this file.
        TXFile.Close();
        FileTXRunning = false;
        NextFrameReady = false;
        WaitUntilServerAvailable();
    }
    // After a failed announcement this is what removes the packed file; after an end frame
    // TransmitFile has usually done so already.
    EndUpload(packed);
    return result;
}

// The server unpacks and checks the file before it takes the next command.
void CNetzwerkHandling::WaitUntilServerAvailable() {
    // The deadline is tested after the check, so a connected client asks at least once even with a
    // limit of zero, and a check under way can run past it. The steady clock keeps changes of the
    // system time out of the wait.
    const auto deadline = Clock::now() + Env.Timing().AvailabilityWaitLimit();
    while (!TerminateApp && IsConnected && !CheckServerAvailable() && Clock::now() < deadline)
        std::this_thread::sleep_for(AvailabilityPause);
    // Late answers of failed checks are dropped now, without waiting for
    // bytes that will not come.
    if (CSocketClass* socket = pSocket) socket->DiscardPending();
}

// Takes an empty name, and may be called twice for the same file: the result of unlink is ignored.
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
    if (Filesize < 0) return false;
    // AES is shared by the methods here, so each build sets the session key itself instead of
    // relying on the key left by the one before.
    AES.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    const std::size_t length = CUploadPayload::BuildAnnouncement(
        TXBuffer, Announcement(Foldername, Filename, FileHash, WriteTime, Filesize), false, AES);
    if (length == 0) return Hold(CHoldReason::TooLong);  // not one frame
    unsigned int received = 0;
    if (!TXHandler(pSocket, L"PrepareTransmitFile", PacketCommand::PrepareTransmitFile,
                   static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength, received,
                   AnnounceTimeOut, true, true))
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
    // Done, which ends the polling in RescanServerDone, stands for a full disc in this answer.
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
    // Failed and unknown answers end here after one try; SendChunk, by contrast, sends again after
    // Failed.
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
    CUploadAnnouncement announced =
        Announcement(Foldername, Filename, FileHash, WriteTime, Filesize);
    announced.ExchangeName = ZIPFilenameEncrypted;
    std::memcpy(announced.ExchangeKey, AESKey, sizeof announced.ExchangeKey);
    AES.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    if (Filesize < 0) return false;
    const std::size_t length = CUploadPayload::BuildAnnouncement(TXBuffer, announced, true, AES);
    if (length == 0) return Hold(CHoldReason::TooLong);
    unsigned int received = 0;
    if (!TXHandler(pSocket, L"AnnounceTransmitFile", PacketCommand::AnnounceTransmitFile,
                   static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength, received,
                   ExchangeTimeOut, true, true))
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
    // It also stays 0 when the file cannot be opened, so the caller must read it together with the
    // result: 0 with true is the accepted end frame, 0 with false a failure.
    DatalengthSent = 0;
    // The first call for a file opens it, later calls read on from where the last one stopped;
    // FileTXRunning carries that from call to call.
    if (!FileTXRunning) {
        FileTXRunning = TXFile.Open(ZIPFilename, CFile::modeRead | CFile::typeBinary |
                                                     CFile::shareDenyNone);
        NextFrameReady = false;
    }
    if (!FileTXRunning) return false;
    unsigned int frameLength = 0;
    if (NextFrameReady) {
        // PrepareNextFrame has already read this chunk from TXFile, so it must be sent from the
        // copy; reading again would skip it.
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
    // After an end frame the packed file goes at once, even if the server did not accept it. When
    // the last try failed as an exchange or the client is ending, SendFile closes and removes it
    // instead.
    if (DatalengthSent == 0 && !aborted && !TerminateApp) {
        TXFile.Close();
        FileTXRunning = false;
        EndUpload(ZIPFilename);
    }
    return result;
}

void CNetzwerkHandling::PrepareNextFrame() {
    // Goes to NextFrame and not to TXBuffer, which must keep the current frame in case SendChunk
    // has to send it again.
    NextFrameLength = BuildDataFrame(NextFrame, NextDatalength);
    NextFrameReady = true;
}

// The next chunk of TXFile as a data frame in Frame (Datalength P = the
// chunk's bytes and the key byte), or the end frame (P = 0); its length.
unsigned int CNetzwerkHandling::BuildDataFrame(std::uint8_t* Frame, unsigned int& Datalength) {
    Datalength = 0;
    // The bytes go in from index 1, leaving index 0 free for the key byte, so TXFileBuffer needs
    // room for ChunkBytes + 1. A file of exactly 63999 bytes gives one data frame with P = 64000,
    // then a read of 0 and the end frame.
    const unsigned int n = TXFile.Read(reinterpret_cast<char*>(TXFileBuffer) + 1,
                                       static_cast<unsigned long>(CUploadPayload::ChunkBytes));
    if (n == 0) return static_cast<unsigned int>(CUploadPayload::BuildEndFrame(Frame));
    Datalength = n + 1;
    AES.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    return static_cast<unsigned int>(CUploadPayload::BuildDataFrame(AES, TXFileBuffer, n, Frame));
}

// The frame in TXBuffer, again while the server answers 0x00 0x00, at most
// three times.
bool CNetzwerkHandling::SendChunk(const CString& Foldername, const CString& Filename,
                                  unsigned int FrameLength, bool& Aborted) {
    Aborted = false;
    for (int budget = ChunkBudget; budget > 0 && !TerminateApp;) {
        unsigned int received = 0;
        // The last argument asks for a warning on the final try alone: budgets 3 and 2 pass false,
        // 1 passes true.
        if (!TXHandler(pSocket, L"TXFileClient2Server", PacketCommand::TXFileClient2Server,
                       FrameLength, CPacketFrame::StatusAnswerLength, received, ExchangeTimeOut,
                       true, budget < 2)) {
            // Aborted means that the last try failed as an exchange. Two failed exchanges followed
            // by a Failed answer use up the budget as well but leave it false, and so does
            // TerminateApp, which TransmitFile therefore tests itself.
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
        // Any answer but Accepted and Failed ends the chunk at once, even with tries left.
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
