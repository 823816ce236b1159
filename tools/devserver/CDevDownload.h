// One download of a dev server connection: the file is packed (one zip
// entry, stored or deflated as the shared upload packer decides; larger
// than 2147483647 bytes it travels plain) and its MD5 taken, both in the
// background, and then cut into the data answers of command
// 0x31, which a producer thread builds ahead of the requests so that the
// server's reading, hashing and encrypting overlap with the client's work.
// The digest always describes the packed content: both come from one read,
// taken again (at last from a copy) when the file changes meanwhile.
//
// Owned by the connection's session; destroying it stops the threads and
// removes the packed file (and, when asked, the source); a file left in the
// web exchange is the client's to fetch and delete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/CDownloadPayload.h"
#include "Common_Linux/ZIP/CUploadPacker.h"

class CAES;

class CDevDownload {
public:
    using Frame = std::vector<std::uint8_t>;

    static constexpr std::size_t ChunkBytes = CDownloadPayload::ChunkBytes;
    static constexpr std::size_t FrameBytes = CDownloadPayload::DataAnswerLength;

    // Source is the file served; its packed copy goes to WorkFolder. With
    // RemoveSource it is a file of the server's own (a scan result) and goes
    // with the download. StoreOnly packs without compressing. An archive
    // "<Prepacked>/<file name>.zip", where it exists, is sent instead of
    // packing (the digest is still the source's).
    CDevDownload(std::string Source, std::string WorkFolder, const std::uint8_t SessionKey[16],
                 bool RemoveSource, bool StoreOnly = false, std::string Prepacked = "");
    ~CDevDownload();
    CDevDownload(const CDevDownload&) = delete;
    CDevDownload& operator=(const CDevDownload&) = delete;

    // A quick transfer: once packed, the file is encrypted with Key into
    // EncryptedPath (the web exchange) before it is reported ready, and no
    // data answers are built. Called before Start.
    void LeaveInExchange(std::string EncryptedPath, const std::uint8_t ExchangeKey[16]);
    // Starts packing; small files are packed before it returns, so the
    // first readiness question already finds them ready.
    void Start();
    bool IsReady() const { return Ready; }
    bool HasFailed() const { return Failed; }
    // Valid once ready.
    const std::string& Digest() const { return FileDigest; }
    const std::string& ServerName() const { return Name; }

    // The next data answer, or the end answer after the last; with Again
    // the previous one once more. False when the file could not be read.
    bool Next(bool Again, const Frame*& Answer);
    bool SentFirst() const { return Served > 0; }

private:
    void Prepare();
    bool PackSource(const std::string& Entry);
    CUploadPacker::CResult PackFrom(const std::string& Path,
                                    const CUploadPacker::COptions& Options);
    bool CopySource(const std::string& Copy) const;
    std::string HashSource() const;
    void Produce();
    void TakeSpare(Frame& Out);
    bool Enqueue(Frame&& Built);
    bool BuildFrames(int Fd, CAES& Aes, Frame (&Out)[2], std::size_t& Built);

    const std::string Source;
    const std::string WorkFolder;
    const bool RemoveSource;
    const bool StoreOnly;
    const std::string Prepacked;
    std::uint8_t Key[16];
    std::string Name;
    std::string Packed;  // what is sent: the zip, or Source itself
    std::string ExchangeFile;  // quick transfer: where the encrypted file goes
    std::uint8_t ExchangeKey[16] = {};
    std::string FileDigest;
    std::atomic<bool> Ready{false};
    std::atomic<bool> Failed{false};
    std::atomic<bool> Stopping{false};

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<Frame> Queue;  // built ahead, in order
    Frame Last;
    std::vector<Frame> Spare;  // frames sent, to be built into again
    long long Served = 0;
    std::thread Worker;
};
