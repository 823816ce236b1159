// A download over the connection: the request to prepare a file (0x22),
// the wait until the server reports it ready (0x30) and the chunks (0x31),
// unpacked as they arrive into the file that becomes the project file (or,
// for the server's scan result, a file of the private temporary folder).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "Common/CDownloadPayload.h"
#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CDownloadExchange.h"
#include "Common/Client/CTransferClock.h"
#include "Common/Client/ClientGlobals.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CSocketClass.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CStreamingUnzip.h"
#include "Common_Linux/ZIP/CZip.h"

namespace {

using Clock = std::chrono::steady_clock;

// Between polls of a file that is not ready yet: short at first, so a
// quickly packed file starts at once, then longer, so a slow one costs
// neither side a busy loop.
constexpr auto FirstReadyPause = std::chrono::milliseconds(1);
constexpr auto LongestReadyPause = std::chrono::milliseconds(20);

constexpr int ChunkAttempts = 3;
// Zip headers, deflate's worst case and the quick path's cipher.
constexpr unsigned long long PackingSlack = 1 << 20;
constexpr long DataBody = CDownloadPayload::DataAnswerLength - CPacketFrame::HeaderLength;

}  // namespace

CString CDownloadExchange::TransferFilePath(const CString& Filename) const {
    // A transfer slot's downloads carry its number: the two slots and the
    // project's connection may fetch files of the same name at once.
    CString prefix = L"transfer";
    if (TransferSlot > 0) prefix.Format(L"transfer%d", TransferSlot);
    CString name;
    name.Format(L"%s_%s_%s.dat", prefix.toWChar(), Link.Identity().Projectname.toWChar(),
                Filename.toWChar());
    // A name the file system cannot take is replaced by its digest.
    if (name.ToUtf8().size() > NAME_MAX) {
        CMD5Generator md5;
        name.Format(L"%s_%s_%s.dat", prefix.toWChar(),
                    md5.Generate(Link.Identity().Projectname).toWChar(),
                    md5.Generate(Filename).toWChar());
    }
    name.Replace(L"/", L"_");
    name.Replace(L"\\", L"_");
    CString path = Config.TempFolder;
    path += L"/";
    path += name;
    return path;
}

// --- 0x22 ----------------------------------------------------------------

bool CDownloadExchange::PrepareReceiveFile(const CString& Foldername, const CString& Filename,
                                           bool QuickTransfer) {
    if (!Link.Connected()) return false;
    CDownloadRequest request;
    request.Foldername = Foldername;
    request.Filename = Filename;
    request.OverConnection = !QuickTransfer;
    CSecureRandom::Fill(request.Key, sizeof request.Key);
    std::memcpy(TXAESKey, request.Key, sizeof TXAESKey);
    // Names that do not fit one request are refused like a failed exchange.
    const std::size_t length =
        CDownloadPayload::BuildRequest(Link.TX(), request, Link.SessionCipher());
    if (length == 0) return Hold(CHoldReason::TooLong);
    unsigned int received = 0;
    if (!Link.TXHandler(Link.GetSocket(), L"PrepareReceiveFile", PacketCommand::PrepareReceiveFile,
                        static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength,
                        received, CServerConnection::ExchangeTimeOut, true, true)) {
        LogPrepareFailure(Foldername, Filename, false);
        return false;
    }
    if (!CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength,
                                 PacketStatus::Accepted)) {
        LogPrepareFailure(Foldername, Filename, true);
        return false;
    }
    Last.PreparationErrorShowed = false;
    CString text;
    text.Format(L"%s '%s\\%s'", Language.Client_Common_PrepareFile.toWChar(),
                Foldername.toWChar(), Filename.toWChar());
    Link.PostLog(CServerConnection::Slashes(text), LoglevelInfo);
    return true;
}

// "preparing file '<folder>/<file> failed!" (one opening quote, as it
// always was).
void CDownloadExchange::LogPrepareFailure(const CString& Foldername, const CString& Filename,
                                          bool Notice) {
    CString text;
    text.Format(L"%s '%s\\%s %s!", Language.Client_Common_PrepareFile.toWChar(),
                Foldername.toWChar(), Filename.toWChar(), Language.Common_Failed.toWChar());
    text = CServerConnection::Slashes(text);
    Link.PostLog(text, LoglevelWarning);
    if (Notice) Link.PostErrorNotice(text, Last.PreparationErrorShowed);
}

// --- 0x30 ----------------------------------------------------------------

bool CDownloadExchange::CheckFileReadyForTX(bool RaiseWarning) {
    if (!Link.Connected()) return false;
    const std::size_t length =
        CPacketFrame::BuildShort(Link.TX(), PacketCommand::FileReadyForTX, nullptr, 0);
    unsigned int received = 0;
    if (!Link.TXHandler(Link.GetSocket(), L"FileReadyForTX", PacketCommand::FileReadyForTX,
                        static_cast<unsigned int>(length), 0, received,
                        CServerConnection::ExchangeTimeOut, false, RaiseWarning))
        return false;
    CString digest;
    CString name;
    if (!CDownloadPayload::ReadReadyAnswer(Link.RX(), digest, name)) return false;
    TXFileHash = digest;
    TXServerFileName = name;
    return true;
}

bool CDownloadExchange::WaitUntilReady() {
    const auto deadline = Clock::now() + Link.Env().Timing().ReadyWaitLimit();
    auto pause = FirstReadyPause;
    for (bool first = true; !TerminateApp; first = false) {
        if (CheckFileReadyForTX(first)) return true;
        if (Clock::now() >= deadline || !Link.Connected()) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, LongestReadyPause);
    }
    return false;
}

// --- 0x31 ----------------------------------------------------------------

bool CDownloadExchange::DoReceiveFile(unsigned int& PayloadLength) {
    return AwaitChunk(SendChunkRequest(false), PayloadLength, nullptr);
}

// The answer to a request already sent (Requested: its sending worked);
// a failed attempt asks for the same chunk again, up to ChunkAttempts in
// all. FileDigest, when given, takes what it keeps beside the chunk's check.
bool CDownloadExchange::AwaitChunk(bool Requested, unsigned int& PayloadLength,
                                   CMD5Deferred* FileDigest) {
    PayloadLength = 0;
    for (int attempt = 0; attempt < ChunkAttempts; ++attempt) {
        if (attempt > 0) {
            if (!Link.Connected()) return false;
            // Whatever a failed attempt left belongs to that attempt.
            if (CSocketClass* socket = Link.GetSocket()) socket->DiscardPending();
            Requested = SendChunkRequest(true);
        }
        if (Requested && ReadChunkAnswer(PayloadLength, FileDigest)) return true;
    }
    return false;
}

bool CDownloadExchange::SendChunkRequest(bool Repeat) {
    CSocketClass* socket = Link.GetSocket();
    if (socket == nullptr || !Link.Connected()) return false;
    std::uint8_t request[CPacketFrame::FrameOverhead + 1];
    const std::uint8_t which =
        Repeat ? CDownloadPayload::SameChunkAgain : CDownloadPayload::NextChunk;
    const std::size_t length =
        CPacketFrame::BuildShort(request, PacketCommand::ReceiveFile, &which, 1);
    if (socket->Send(request, static_cast<long>(length)) <= 0) {
        Link.TXWarning(Language.Client_Common_UnabaleSendCommandID, L"Receive File", L"%s '%s'");
        return false;
    }
    return true;
}

bool CDownloadExchange::ReadChunkAnswer(unsigned int& PayloadLength, CMD5Deferred* FileDigest) {
    if (!ReadDataFrame()) return false;
    if (Link.RX()[3] == 0) return true;  // the end of the file
    const long chunk =
        CDownloadPayload::ReadDataAnswer(Link.SessionCipher(), Link.RX(), Plaintext, FileDigest);
    if (chunk < 0) return false;
    PayloadLength = static_cast<unsigned int>(chunk);
    return true;
}

// One data answer (or its end) into Link.RX(); answers 0x30, and late
// answers to a keep-alive, are skipped. Through the relay every answer
// takes twice the way, so it gets twice the time.
bool CDownloadExchange::ReadDataFrame() {
    const int timeOut = Config.RelayService ? 2 * CServerConnection::ExchangeTimeOut
                                            : CServerConnection::ExchangeTimeOut;
    CSocketClass* socket = Link.GetSocket();
    for (;;) {
        const long header = CPacketFrame::HeaderLength;
        if (socket->ReceiveTimeOut(Link.RX(), header, timeOut) != header) {
            Link.TXWarning(Language.Client_Common_NoAnswerID, L"Receive File", L"%s '%s'");
            return false;
        }
        const bool data = Link.RX()[2] == PacketCommand::ReceiveFile && Link.RX()[3] != 0;
        const long body = data ? DataBody : Link.RX()[3] + 1;
        if (socket->ReceiveTimeOut(Link.RX() + header, body, timeOut) != body) {
            Link.TXWarning(Language.Client_Common_NoAnswerID, L"Receive File", L"%s '%s'");
            return false;
        }
        if (!CPacketFrame::CheckIncommingPacket(Link.RX(),
                                                static_cast<std::size_t>(header + body))) {
            Link.TXWarning(Language.Client_Common_CorruptAnswerID, L"Receive File", L"%s '%s'!");
            return false;
        }
        const std::uint8_t command = Link.RX()[2];
        if (command == PacketCommand::ReceiveFile) return true;
        if (command == PacketCommand::FileReadyForTX || command == PacketCommand::KeepAlive)
            continue;
        Link.TXWarning(Language.Client_Common_WrongCommandID, L"Receive File", L"%s '%s' (%02X)!",
                       static_cast<signed char>(command));
        return false;
    }
}

// --- The whole download --------------------------------------------------

unsigned long long CDownloadExchange::PackedLimit(long long Filesize) {
    const auto size = static_cast<unsigned long long>(Filesize < 0 ? 0 : Filesize);
    return size + size / 64 + PackingSlack;
}

// The server's scan result: nobody announces its size, so it has a ceiling
// of its own, packed and unpacked.
bool CDownloadExchange::ReceiveTransferFile(const CString& Filename, long long Filesize,
                                            const CString& RandomFilename, bool LogMessage) {
    const unsigned long long ceiling = Link.Env().Timing().ServerScanCeiling();
    ReceivedFileHash.Empty();
    const std::string folder = CServerConnection::Utf8Path(Config.TempFolder);
    const std::string transfer = CServerConnection::Utf8Path(TransferFilePath(Filename));
    if (folder.empty() || transfer.empty()) return false;
    const std::string dat = folder + "/" + RandomFilename.ToUtf8() + ".dat";
    const int fd = CTempFolder::CreateFile(dat);
    if (fd < 0) return false;
    // A file that travels plain is the file itself: no more than it holds.
    const bool plain = Filesize > CDownloadPayload::LargestPackedFile;
    bool ok = ReceiveInto(fd, Filename, {plain, ceiling, ceiling, false});
    ok = ::close(fd) == 0 && ok;
    ok = ok && !TerminateApp && ::rename(dat.c_str(), transfer.c_str()) == 0;
    ::unlink(dat.c_str());
    if (ok && LogMessage) {
        CString text;
        text.Format(L"%s, %s '%s'", Language.Network_FileReceived.toWChar(),
                    Language.Common_Project.toWChar(), Link.Identity().Projectname.toWChar());
        Link.PostLog(text, LoglevelInfo);
    }
    if (!ok) ReceivedFileHash.Empty();
    return ok;
}

// A project file into the file staged in its target's folder, with the
// limits of its announced size.
bool CDownloadExchange::ReceiveStaged(int Staged, const CString& Filename, long long Filesize) {
    const auto size = static_cast<unsigned long long>(Filesize);
    const bool plain = Filesize > CDownloadPayload::LargestPackedFile;
    return ReceiveInto(Staged, Filename, {plain, plain ? size : PackedLimit(Filesize), size, true});
}

bool CDownloadExchange::ReceiveInto(int Fd, const CString& Filename, const CChunkLimits& Limits) {
    ReceivedFileHash.Empty();
    if (!WaitUntilReady()) return false;
    // Only what is already here is stale; waiting for more would cost every
    // file a pause, and the chunk reader skips late readiness answers.
    if (CSocketClass* socket = Link.GetSocket()) socket->DiscardPending();
    return ReceiveChunks(Filename, Fd, Limits);
}

// The chunks into Fd (a fresh, empty file) as they arrive: appended as they
// are when the file travels plain, otherwise unpacked on the way
// (CStreamingUnzip), so the packed archive never lies on disc. The file's
// MD5 is taken on the way, one chunk late: beside the next chunk's check.
// Limits end the download.
bool CDownloadExchange::ReceiveChunks(const CString& Filename, int Fd,
                                      const CChunkLimits& Limits) {
    CMD5Deferred md5;
    CStreamingUnzip unzip(Fd, Limits.UnpackLimit, &md5);
    if (Limits.Announced) unzip.ExpectSize(Limits.UnpackLimit);
    unsigned long long total = 0;
    bool ok = false;
    bool requested = SendChunkRequest(false);
    while (!TerminateApp) {
        unsigned int length = 0;
        if (!AwaitChunk(requested, length, &md5)) break;
        if (length == 0) {
            ok = Limits.Plain || unzip.Finish();
            break;
        }
        if (total == 0) CTransferClock::FirstChunkArrived();
        total += length;
        if (total > Limits.ReceiveLimit) {
            LogDownloadTooLarge(Filename, Limits.ReceiveLimit);
            break;
        }
        // The chunk is checked: the server prepares the next one while this
        // one is unpacked, written and hashed. The requests are the ones a
        // download always made, in the same order, only sent earlier; when
        // unpacking fails, one more was asked for than before.
        requested = SendChunkRequest(false);
        if (!TakeChunk(Fd, length, Limits.Plain, unzip, md5)) {
            if (requested) DropAnswer();
            break;
        }
    }
    if (unzip.Failure() == CStreamingUnzip::Fault::OverLimit)
        LogDownloadTooLarge(Filename, Limits.UnpackLimit);
    if (unzip.Failure() == CStreamingUnzip::Fault::WriteFailed &&
        (errno == ENOSPC || errno == EDQUOT))
        Hold(CHoldReason::DiscFull);
    if (ok) ReceivedFileHash = md5.Result();
    return ok;
}

// The answer to a request whose download has failed: taken and dropped, so
// the connection is left as a failed chunk leaves it (errno kept for the
// failure's report).
void CDownloadExchange::DropAnswer() {
    const int error = errno;
    ReadDataFrame();
    errno = error;
}

// The checked chunk in Plaintext into Fd: as it is when the file travels
// plain, otherwise through the unpacker; both take the file's MD5.
bool CDownloadExchange::TakeChunk(int Fd, unsigned int Length, bool Plain, CStreamingUnzip& Unzip,
                                  CMD5Deferred& Md5) {
    if (!Plain) return Unzip.Feed(Plaintext, Length);
    if (!CAtomicFile::WriteAll(Fd, Plaintext, Length)) {
        if (errno == ENOSPC || errno == EDQUOT) Hold(CHoldReason::DiscFull);
        return false;
    }
    Md5.Update(Plaintext, Length);
    return true;
}

// The received file, unpacked unless it travelled plain, as DatPath; the
// unpacked file's MD5 is taken while it is written.
bool CDownloadExchange::UnpackTransfer(const CString& Filename, const std::string& ZipPath,
                                       const std::string& DatPath, bool Plain,
                                       unsigned long long UnpackLimit) {
    ::unlink(DatPath.c_str());
    if (Plain) return ::rename(ZipPath.c_str(), DatPath.c_str()) == 0;
    CMD5Generator md5;
    const long long written = CZip::ExtractFirstEntry(
        CString::FromUtf8(ZipPath), CString::FromUtf8(DatPath), UnpackLimit, &md5);
    if (written == CZip::OverLimit) LogDownloadTooLarge(Filename, UnpackLimit);
    if (written < 0) {
        if (errno == ENOSPC || errno == EDQUOT) Hold(CHoldReason::DiscFull);
        return false;
    }
    ReceivedFileHash = md5.GenerateResult();
    return true;
}

// "Project '<name>': download stopped, ...: '<file>' (limit <n> bytes)".
void CDownloadExchange::LogDownloadTooLarge(const CString& Filename, unsigned long long Limit) {
    CString text;
    text.Format(L"%s '%s': %s: '%s' (limit %llu bytes)", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(),
                Language.Client_Common_DownloadTooLarge.toWChar(), Filename.toWChar(), Limit);
    Link.PostLog(text, LoglevelError);
}
