/*
 * Turns a file into ready-made answer frames. Prepare chooses what is sent (the source itself, a
 * copied archive or one packed here), takes the digest and sets Ready or Failed. Produce then runs
 * on Worker and encrypts chunks into Queue, from which Next moves them to Last and returns sent
 * frames through Spare. Lock guards the two containers, and Changed wakes both sides: the producer
 * waiting for room and the caller waiting for a frame.
 */
#include "tools/devserver/CDevDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Common/CDownloadPayload.h"
#include "Common/CPacketFrame.h"
#include "Common/CSecureRandom.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CUploadPacker.h"

namespace {

constexpr long long SmallFile = 1 << 20;  // packed at once
// Limits the memory of one download: at most this many frames wait in Queue, and at most this many
// sent ones are kept in Spare.
constexpr std::size_t QueueDepth = 3;
constexpr int PackAttempts = 3;
constexpr std::size_t CopyPiece = 1 << 20;
constexpr auto ChunkWait = std::chrono::seconds(30);

std::string RandomName() {
    unsigned char raw[6];
    CSecureRandom::Fill(raw, sizeof raw);
    char name[32];
    std::snprintf(name, sizeof name, "dl_%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2],
                  raw[3], raw[4], raw[5]);
    return name;
}

// Up to ChunkBytes of Fd into Chunk: their number, 0 at the end, -1 on a
// read error.
long ReadChunk(int Fd, std::uint8_t* Chunk) {
    std::size_t n = 0;
    // A single read may return less than asked for. Filling the chunk up means that a short chunk
    // occurs just at the end of the file.
    while (n < CDevDownload::ChunkBytes) {
        const ssize_t got = ::read(Fd, Chunk + n, CDevDownload::ChunkBytes - n);
        if (got < 0) return -1;
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
    }
    return static_cast<long>(n);
}

// Produce recognises this frame by its size, so it has to stay shorter than FrameBytes, the size
// of a data answer.
CDevDownload::Frame EndFrame() {
    std::uint8_t frame[CPacketFrame::FrameOverhead];
    const std::size_t length = CDownloadPayload::BuildEndAnswer(frame);
    return CDevDownload::Frame(frame, frame + length);
}

}  // namespace

CDevDownload::CDevDownload(std::string Source, std::string WorkFolder,
                           const std::uint8_t SessionKey[16], bool RemoveSource, bool StoreOnly,
                           std::string Prepacked)
    : Source(std::move(Source)),
      WorkFolder(std::move(WorkFolder)),
      RemoveSource(RemoveSource),
      StoreOnly(StoreOnly),
      Prepacked(std::move(Prepacked)),
      Name(RandomName()) {
    std::memcpy(Key, SessionKey, sizeof Key);
}

CDevDownload::~CDevDownload() {
    {
        // Stopping is set under the lock although it is atomic: otherwise Enqueue could test it,
        // miss the notification and then sleep on, and the join below would not return.
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    // The worker may still be writing or reading the packed file, so the files are removed after
    // it has ended.
    if (Worker.joinable()) Worker.join();
    // A file that travels plain has Packed equal to Source; it must survive here and goes only
    // when RemoveSource asks for it.
    if (!Packed.empty() && Packed != Source) ::unlink(Packed.c_str());
    if (RemoveSource) ::unlink(Source.c_str());
}

void CDevDownload::LeaveInExchange(std::string EncryptedPath, const std::uint8_t Key[16]) {
    ExchangeFile = std::move(EncryptedPath);
    std::memcpy(ExchangeKey, Key, sizeof ExchangeKey);
}

void CDevDownload::Start() {
    struct stat st {};
    // A failed stat counts as not small, so Prepare runs on the worker, meets the same error there
    // and reports it through Failed.
    const bool small = ::stat(Source.c_str(), &st) == 0 && st.st_size <= SmallFile;
    if (small) Prepare();
    Worker = std::thread([this, small] {
        if (!small) Prepare();
        if (Ready && ExchangeFile.empty()) Produce();
    });
}

// Packs and hashes the file: in one read where it is packed here, beside
// the copy on a thread of its own where it travels plain or prepacked.
void CDevDownload::Prepare() {
    struct stat st {};
    if (::stat(Source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Failed = true;
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(WorkFolder, error);
    const std::string entry = std::filesystem::path(Source).filename().string();
    const std::string given = Prepacked.empty() ? "" : Prepacked + "/" + entry + ".zip";
    bool packed = true;
    if (st.st_size > CDownloadPayload::LargestPackedFile) {
        Packed = Source;
        FileDigest = HashSource();
    } else if (!given.empty() && std::filesystem::exists(given, error)) {
        Packed = WorkFolder + "/" + Name + ".zip";
        // The thread writes FileDigest while this one copies, so it is joined before the digest is
        // looked at below.
        std::thread hashing([this] { FileDigest = HashSource(); });
        packed = std::filesystem::copy_file(
            given, Packed, std::filesystem::copy_options::overwrite_existing, error);
        hashing.join();
    } else {
        Packed = WorkFolder + "/" + Name + ".zip";
        packed = PackSource(entry);
    }
    if (packed && !ExchangeFile.empty()) {
        CAES aes;
        aes.SetBinKey(reinterpret_cast<const char*>(ExchangeKey));
        packed = aes.EncryptFile(CString::FromUtf8(Packed), CString::FromUtf8(ExchangeFile));
    }
    // An MD5 in hexadecimal has 32 digits, so any other length means that no digest was obtained.
    // Ready is set last, which lets another thread that sees it read Packed and FileDigest without
    // the lock.
    if (!packed || FileDigest.size() != 32)
        Failed = true;
    else
        Ready = true;
}

std::string CDevDownload::HashSource() const {
    return CMD5Generator().GenerateFileHash(CString::FromUtf8(Source)).ToUtf8();
}

// One read gives the archive and the digest (CUploadPacker), so the two
// always describe the same content. A file that changes meanwhile is packed
// again; one that keeps changing is copied at once and the copy packed, so
// it is answered as ready like any other. One that vanishes before it is
// opened is never ready.
bool CDevDownload::PackSource(const std::string& Entry) {
    const CUploadPacker::COptions options{StoreOnly, Entry};
    for (int attempt = 0; attempt < PackAttempts && !Stopping; ++attempt) {
        const CUploadPacker::CResult result = PackFrom(Source, options);
        if (result != CUploadPacker::CResult::Changed)
            return result == CUploadPacker::CResult::Packed;
    }
    const std::string copy = WorkFolder + "/" + Name + ".copy";
    const bool packed = !Stopping && CopySource(copy) &&
                        PackFrom(copy, options) == CUploadPacker::CResult::Packed;
    ::unlink(copy.c_str());
    return packed;
}

CUploadPacker::CResult CDevDownload::PackFrom(const std::string& Path,
                                              const CUploadPacker::COptions& Options) {
    // The path may have changed since Prepare looked at it: O_NOFOLLOW refuses a symbolic link as
    // its last part, and O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CUploadPacker::CResult::Failed;
    CString hash;
    long long size = 0;
    const CUploadPacker::CResult result = CUploadPacker::Pack(fd, Packed, hash, size, Options);
    ::close(fd);
    if (result == CUploadPacker::CResult::Packed) FileDigest = hash.ToUtf8();
    return result;
}

bool CDevDownload::CopySource(const std::string& Copy) const {
    const int in = ::open(Source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    const int out = CTempFolder::CreateFile(Copy);
    std::vector<char> piece(CopyPiece);
    bool copied = out >= 0;
    while (copied) {
        const ssize_t n = ::read(in, piece.data(), piece.size());
        if (n == 0) break;
        // A read error makes copied false and ends the loop in the same way as a failed write.
        copied = n > 0 && CAtomicFile::WriteAll(out, piece.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    // The close comes before the test of copied so that the descriptor is released after a failure
    // too; its own result counts because a write error may surface only there.
    return out >= 0 && ::close(out) == 0 && copied;
}

void CDevDownload::Produce() {
    const int fd = ::open(Packed.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Failed = true;
        Changed.notify_all();
        return;
    }
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Key));
    for (bool end = false; !end;) {
        Frame pair[2];
        TakeSpare(pair[0]);
        TakeSpare(pair[1]);
        std::size_t built = 0;
        if (!BuildFrames(fd, aes, pair, built)) {
            Failed = true;
            break;
        }
        for (std::size_t i = 0; i < built && !end; ++i) {
            // The size has to be read before the frame is moved into the queue. Anything shorter
            // than a full data answer is the end answer, after which nothing more is built.
            end = pair[i].size() < FrameBytes;
            if (!Enqueue(std::move(pair[i]))) end = true;
        }
    }
    ::close(fd);
    Changed.notify_all();
}

void CDevDownload::TakeSpare(Frame& Out) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Spare.empty()) return;
    Out = std::move(Spare.back());
    Spare.pop_back();
}

// Waits for room in the queue; false when the download stops meanwhile.
bool CDevDownload::Enqueue(Frame&& Built) {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return Stopping || Queue.size() < QueueDepth; });
    if (Stopping) return false;
    Queue.push_back(std::move(Built));
    guard.unlock();
    Changed.notify_all();
    return true;
}

// The next two answers, their chunks' MD5s taken side by side; where the
// file ends, its last data answer and the end answer, or the end answer
// alone. Out may hold frames sent before: their bytes are all written again.
bool CDevDownload::BuildFrames(int Fd, CAES& Aes, Frame (&Out)[2], std::size_t& Built) {
    std::uint8_t first[ChunkBytes], second[ChunkBytes];
    const long n = ReadChunk(Fd, first);
    const long m = n > 0 ? ReadChunk(Fd, second) : 0;
    if (n < 0 || m < 0) return false;
    // Built is 2 even when the second chunk is empty, because the end answer then takes the second
    // place. A file of ChunkBytes or less gives one data answer and the end answer in one call;
    // one of exactly twice ChunkBytes gives two data answers, and the next call the end answer
    // alone.
    Built = n > 0 ? 2 : 1;
    if (n == 0) {
        Out[0] = EndFrame();
        return true;
    }
    char digests[2][33];
    if (m > 0)
        CMD5Generator::GenerateTwo(first, static_cast<std::size_t>(n), digests[0], second,
                                   static_cast<std::size_t>(m), digests[1]);
    Out[0].resize(FrameBytes);
    CDownloadPayload::BuildDataAnswer(Aes, first, static_cast<std::size_t>(n), Out[0].data(),
                                      m > 0 ? digests[0] : nullptr);
    if (m == 0) {
        Out[1] = EndFrame();
        return true;
    }
    Out[1].resize(FrameBytes);
    CDownloadPayload::BuildDataAnswer(Aes, second, static_cast<std::size_t>(m), Out[1].data(),
                                      digests[1]);
    return true;
}

// Answer points at Last and stays valid until a later call takes a new frame or the download is
// destroyed. Again before the first frame finds Last empty and simply fetches that first frame.
bool CDevDownload::Next(bool Again, const Frame*& Answer) {
    std::unique_lock<std::mutex> guard(Lock);
    if (Again && !Last.empty()) {
        Answer = &Last;
        return true;
    }
    // Frames built before a failure are still handed out, since a filled queue is served whatever
    // Failed says. False comes back when it is empty after the wait, be it for failure, stop or
    // time-out.
    if (!Changed.wait_for(guard, ChunkWait,
                          [this] { return !Queue.empty() || Failed || Stopping; }) ||
        Queue.empty())
        return false;
    // The frame sent before is built into again.
    if (Last.size() == FrameBytes && Spare.size() < QueueDepth) Spare.push_back(std::move(Last));
    Last = std::move(Queue.front());
    Queue.pop_front();
    ++Served;
    guard.unlock();
    Changed.notify_all();
    Answer = &Last;
    return true;
}
