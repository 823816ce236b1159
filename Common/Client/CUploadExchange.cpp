// An upload over the connection: the local file is opened and packed
// (CUploadExchangeSource.cpp), announced (0x32), sent in encrypted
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
#include "Common/Client/CUploadExchange.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CFile.h"
#include "Common_Linux/CSocketClass.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto AvailabilityPause = std::chrono::milliseconds(100);

constexpr int AnnounceTimeOut = 15000;  // ms
constexpr int ChunkBudget = 3;

}  // namespace

CUploadAnnouncement CUploadExchange::Announcement(const CString& Foldername,
                                                  const CString& Filename, const CString& FileHash,
                                                  _FILETIME WriteTime, long long Filesize) {
    CUploadAnnouncement announced;
    announced.Folder = Foldername;
    announced.File = Filename;
    announced.Digest = FileHash.ToUtf8();
    announced.WriteTime = WriteTime;
    announced.Size = Filesize;
    return announced;
}

// --- The whole upload ------------------------------------------------------

bool CUploadExchange::SendFile(const CString& Foldername, const CString& Filename,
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
                    Link.Identity().Projectname.toWChar(),
                    Language.Client_Common_PrepareDoneFile.toWChar(), Foldername.toWChar(),
                    Filename.toWChar());
        Link.PostLog(CServerConnection::Slashes(text), LoglevelInfo);
        while (!TerminateApp) {
            unsigned int sent = 0;
            const bool ok = TransmitFile(Foldername, Filename, packed, sent);
            if (sent > 0 && ok) continue;
            if (sent == 0 && ok) {
                result = true;
                LogTransmitted(Foldername, Filename);
            }
            break;
        }
        TXFile.Close();
        FileTXRunning = false;
        AheadCount = 0;
        WaitUntilServerAvailable();
    }
    EndUpload(packed);
    return result;
}

// "Project '<name>': <transmitted> '<folder>/<file>'"
void CUploadExchange::LogTransmitted(const CString& Foldername, const CString& Filename) const {
    CString text;
    text.Format(L"%s '%s': %s '%s\\%s'", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(),
                Language.Network_ServerFileTransmitted.toWChar(), Foldername.toWChar(),
                Filename.toWChar());
    Link.PostLog(CServerConnection::Slashes(text), LoglevelInfo);
}

// The server unpacks and checks the file before it takes the next command.
void CUploadExchange::WaitUntilServerAvailable() {
    const auto deadline = Clock::now() + Link.Env().Timing().AvailabilityWaitLimit();
    while (!TerminateApp && Link.Connected() && !Link.CheckServerAvailable() &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(AvailabilityPause);
    // Late answers of failed checks are dropped now, without waiting for
    // bytes that will not come.
    if (CSocketClass* socket = Link.GetSocket()) socket->DiscardPending();
}

void CUploadExchange::EndUpload(const CString& ZIPFilename) {
    if (ZIPFilename.IsEmpty()) return;
    const std::string path = CServerConnection::Utf8Path(ZIPFilename);
    if (!path.empty()) ::unlink(path.c_str());
}

// --- 0x32 ----------------------------------------------------------------

bool CUploadExchange::PrepareTransmitFile(const CString& Foldername, const CString& Filename,
                                          const CString& FileHash, _FILETIME WriteTime,
                                          long long Filesize, bool& NoWriteAccess) {
    NoWriteAccess = false;
    if (!Link.Connected()) return false;
    if (Filesize < 0) return false;
    const std::size_t length = CUploadPayload::BuildAnnouncement(
        Link.TX(), Announcement(Foldername, Filename, FileHash, WriteTime, Filesize), false,
        Link.SessionCipher());
    if (length == 0) return Hold(CHoldReason::TooLong);  // not one frame
    unsigned int received = 0;
    if (!Link.TXHandler(Link.GetSocket(), L"PrepareTransmitFile",
                        PacketCommand::PrepareTransmitFile, static_cast<unsigned int>(length),
                        CPacketFrame::StatusAnswerLength, received, AnnounceTimeOut, true, true))
        return false;
    CString failure;
    failure.Format(L"%s: '%s\\%s' %s!", Language.Client_Common_PrepareFile.toWChar(),
                   Foldername.toWChar(), Filename.toWChar(), Language.Common_Failed.toWChar());
    return UploadAnswer(Foldername, Filename, failure, NoWriteAccess);
}

// The answer to an announcement (0x32, 0x35): accepted, refused for good
// (disc space, write access) or failed, which logs Failure and posts it as
// a notice.
bool CUploadExchange::UploadAnswer(const CString& Foldername, const CString& Filename,
                                   const CString& Failure, bool& NoWriteAccess) {
    const unsigned int answer = CPacketFrame::StatusAnswerLength;
    if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Accepted)) {
        Last.PreparationErrorShowed = false;
        return true;
    }
    if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Done)) {
        NoWriteAccess = true;
        Hold(CHoldReason::DiscFull, true);
        LogUploadRefusal(Foldername, Filename, Language.Error_NoDiskSpace, LoglevelError);
        return false;
    }
    if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Refused)) {
        NoWriteAccess = true;
        Hold(CHoldReason::ReadOnly, true);
        LogUploadRefusal(Foldername, Filename, Language.Error_NoWriteAccess, LoglevelWarning);
        return false;
    }
    const CString text = CServerConnection::Slashes(Failure);
    Link.PostLog(text, LoglevelWarning);
    Link.PostErrorNotice(text, Last.PreparationErrorShowed);
    return false;
}

void CUploadExchange::LogUploadRefusal(const CString& Foldername, const CString& Filename,
                                       const CString& Reason, int Level) {
    CString text;
    text.Format(L"'%s\\%s' - %s", Foldername.toWChar(), Filename.toWChar(), Reason.toWChar());
    Link.PostLog(CServerConnection::Slashes(text), Level);
}

// --- 0x33 ----------------------------------------------------------------

bool CUploadExchange::TransmitFile(const CString& Foldername, const CString& Filename,
                                   const CString& ZIPFilename, unsigned int& DatalengthSent) {
    DatalengthSent = 0;
    if (!FileTXRunning) {
        FileTXRunning = TXFile.Open(ZIPFilename, CFile::modeRead | CFile::typeBinary |
                                                     CFile::shareDenyNone);
        AheadCount = 0;
    }
    if (!FileTXRunning) return false;
    unsigned int frameLength = 0;
    TakeFrame(frameLength, DatalengthSent);
    // The next frames are built while the server checks this one.
    if (DatalengthSent > 0) Link.SetWhileAnswerPending([this] { PrepareNextFrames(); });
    bool aborted = false;
    const bool result = SendChunk(Foldername, Filename, frameLength, aborted);
    Link.SetWhileAnswerPending(nullptr);
    if (DatalengthSent == 0 && !aborted && !TerminateApp) {
        TXFile.Close();
        FileTXRunning = false;
        EndUpload(ZIPFilename);
    }
    return result;
}

// The next frame into Link.TX(): one built ahead, or else built now.
void CUploadExchange::TakeFrame(unsigned int& FrameLength, unsigned int& Datalength) {
    if (AheadCount == 0) PrepareNextFrames();
    const CFrameAhead& next = Ahead[AheadFirst];
    std::memcpy(Link.TX(), next.Bytes, next.Length);
    FrameLength = next.Length;
    Datalength = next.Datalength;
    ++AheadFirst;
    --AheadCount;
}

// The next two frames, once those built before are sent.
void CUploadExchange::PrepareNextFrames() {
    if (AheadCount > 0) return;
    AheadFirst = 0;
    const unsigned int n = ReadChunk(TXFileBuffer);
    const unsigned int m = n > 0 ? ReadChunk(SecondChunk) : 0;
    char first[33], second[33];
    if (m > 0) CMD5Generator::GenerateTwo(TXFileBuffer + 1, n, first, SecondChunk + 1, m, second);
    BuildFrame(TXFileBuffer, n, m > 0 ? first : nullptr, Ahead[0]);
    AheadCount = 1;
    if (n == 0) return;
    BuildFrame(SecondChunk, m, m > 0 ? second : nullptr, Ahead[1]);
    AheadCount = 2;
}

// The next chunk of TXFile into Chunk, from Chunk[1] on; its length.
unsigned int CUploadExchange::ReadChunk(std::uint8_t* Chunk) {
    return TXFile.Read(reinterpret_cast<char*>(Chunk) + 1,
                       static_cast<unsigned long>(CUploadPayload::ChunkBytes));
}

// The chunk of Length bytes in Chunk as a data frame (P = the chunk's bytes
// and the key byte), or the end frame (P = 0) when it is empty.
void CUploadExchange::BuildFrame(std::uint8_t* Chunk, unsigned int Length, const char* Digest,
                                 CFrameAhead& Frame) {
    Frame.Datalength = Length > 0 ? Length + 1 : 0;
    Frame.Length = static_cast<unsigned int>(
        Length > 0 ? CUploadPayload::BuildDataFrame(Link.SessionCipher(), Chunk, Length,
                                                    Frame.Bytes, Digest)
                   : CUploadPayload::BuildEndFrame(Frame.Bytes));
}

// The frame in Link.TX(), again while the server answers 0x00 0x00, at most
// three times.
bool CUploadExchange::SendChunk(const CString& Foldername, const CString& Filename,
                                unsigned int FrameLength, bool& Aborted) {
    Aborted = false;
    for (int budget = ChunkBudget; budget > 0 && !TerminateApp;) {
        unsigned int received = 0;
        if (!Link.TXHandler(Link.GetSocket(), L"TXFileClient2Server",
                            PacketCommand::TXFileClient2Server, FrameLength,
                            CPacketFrame::StatusAnswerLength, received,
                            CServerConnection::ExchangeTimeOut, true, budget < 2)) {
            if (--budget == 0) Aborted = true;
            continue;
        }
        const unsigned int answer = CPacketFrame::StatusAnswerLength;
        if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Accepted)) {
            FileTXErrorShowed = false;
            return true;
        }
        if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Failed)) {
            --budget;
            continue;
        }
        CString text;
        text.Format(L"%s '%s', %s '%s\\%s' %s!", Language.Common_Project.toWChar(),
                    Link.Identity().Projectname.toWChar(),
                    Language.Client_Common_FileTransmission.toWChar(), Foldername.toWChar(),
                    Filename.toWChar(), Language.Common_Failed.toWChar());
        text = CServerConnection::Slashes(text);
        Link.PostLog(text, LoglevelWarning);
        Link.PostErrorNotice(text, FileTXErrorShowed);
        return false;
    }
    return false;
}
