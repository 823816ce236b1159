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
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    if (Worker.joinable()) Worker.join();
    if (!Packed.empty() && Packed != Source) ::unlink(Packed.c_str());
    if (RemoveSource) ::unlink(Source.c_str());
}

void CDevDownload::LeaveInExchange(std::string EncryptedPath, const std::uint8_t Key[16]) {
    ExchangeFile = std::move(EncryptedPath);
    std::memcpy(ExchangeKey, Key, sizeof ExchangeKey);
}

void CDevDownload::Start() {
    struct stat st {};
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
        copied = n > 0 && CAtomicFile::WriteAll(out, piece.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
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
    for (;;) {
        Frame frame;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (!Spare.empty()) {
                frame = std::move(Spare.back());
                Spare.pop_back();
            }
        }
        if (!BuildFrame(fd, aes, frame)) {
            Failed = true;
            break;
        }
        const bool end = frame.size() < FrameBytes;
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return Stopping || Queue.size() < QueueDepth; });
        if (Stopping) break;
        Queue.push_back(std::move(frame));
        guard.unlock();
        Changed.notify_all();
        if (end) break;
    }
    ::close(fd);
    Changed.notify_all();
}

// Out may be a frame sent before: its bytes are all written again.
bool CDevDownload::BuildFrame(int Fd, CAES& Aes, Frame& Out) {
    std::uint8_t data[ChunkBytes];
    std::size_t n = 0;
    while (n < ChunkBytes) {
        const ssize_t got = ::read(Fd, data + n, ChunkBytes - n);
        if (got < 0) return false;
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
    }
    if (n == 0) {
        Out = EndFrame();
        return true;
    }
    Out.resize(FrameBytes);
    CDownloadPayload::BuildDataAnswer(Aes, data, n, Out.data());
    return true;
}

bool CDevDownload::Next(bool Again, const Frame*& Answer) {
    std::unique_lock<std::mutex> guard(Lock);
    if (Again && !Last.empty()) {
        Answer = &Last;
        return true;
    }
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
