#include "Common_Linux/ZIP/CUploadPacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Crypto/CMD5Behind.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CZip.h"

namespace {

constexpr std::size_t Piece = 256 * 1024;
constexpr int FastDeflate = 1;  // zlib's fastest level
// Deflated on their own by the workers; 1 MiB costs under 0.1% in size.
constexpr std::size_t DeflatePieceBytes = 1 << 20;
constexpr std::size_t DictionaryBytes = 32 * 1024;

// What identifies one version of the source.
struct CVersion {
    long long Size = 0;
    long long Seconds = 0;
    long Nanoseconds = 0;

    bool operator==(const CVersion& Other) const {
        return Size == Other.Size && Seconds == Other.Seconds &&
               Nanoseconds == Other.Nanoseconds;
    }
};

bool VersionOf(int Fd, CVersion& Version) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Version = {static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
               st.st_mtim.tv_nsec};
    return true;
}

// Reads the source once, from the start, at most the size it had when it
// was opened; every byte read goes into the digest, on a thread of its own.
// A piece read must stay untouched until the next Read or Finish.
class CHashingReader {
public:
    CHashingReader(int Fd, long long Size) : Size(Size), Fd(Fd) {}

    // Starts again from the first byte (also the digest).
    bool Restart() {
        Hasher.Wait();
        Digest.Init();
        Total = 0;
        return ::lseek(Fd, 0, SEEK_SET) == 0;
    }
    // Up to Length bytes; 0 at the end, -1 on a read error.
    long long Read(void* Data, std::size_t Length) {
        const long long left = Size - Total;
        if (static_cast<long long>(Length) > left) Length = static_cast<std::size_t>(left);
        std::size_t got = 0;
        while (got < Length) {
            const ssize_t n = ::read(Fd, static_cast<char*>(Data) + got, Length - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        Hasher.Hash(Data, got);
        Total += static_cast<long long>(got);
        return static_cast<long long>(got);
    }
    // True when exactly Size bytes were read; then Hash is the MD5 text.
    bool Finish(CString& Hash) {
        Hasher.Wait();
        if (Total != Size) return false;
        Digest.Final();
        Hash = Digest.GenerateResult();
        return true;
    }
    void Wait() { Hasher.Wait(); }

    const long long Size;

private:
    const int Fd;
    long long Total = 0;
    CMD5Generator Digest;
    CMD5Behind Hasher{Digest};
};

// The start of the file decides between storing and deflating.
bool LooksRandom(int Fd) {
    std::vector<unsigned char> sample(CZip::SampleBytes);
    const ssize_t got = ::pread(Fd, sample.data(), sample.size(), 0);
    return got > 0 && CZip::LooksRandom(sample.data(), static_cast<std::size_t>(got));
}

// One piece of the file, deflated on its own with the 32 KiB before it as
// its dictionary; pieces end on a byte boundary (a sync flush) and the last
// one ends the stream, so their outputs joined are one deflate stream.
struct CPiece {
    std::vector<unsigned char> In;
    std::vector<unsigned char> Dictionary;
    std::vector<unsigned char> Out;
    bool Last = false;
    bool Started = false;
    bool Done = false;
    bool Ok = false;
};

bool DeflatePiece(CPiece& Piece) {
    z_stream stream{};
    if (deflateInit2(&stream, FastDeflate, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = Piece.Dictionary.empty() ||
              deflateSetDictionary(&stream, Piece.Dictionary.data(),
                                   static_cast<uInt>(Piece.Dictionary.size())) == Z_OK;
    Piece.Out.resize(deflateBound(&stream, static_cast<uLong>(Piece.In.size())) + 64);
    stream.next_in = Piece.In.data();
    stream.avail_in = static_cast<uInt>(Piece.In.size());
    stream.next_out = Piece.Out.data();
    stream.avail_out = static_cast<uInt>(Piece.Out.size());
    if (ok) {
        const int result = deflate(&stream, Piece.Last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = Piece.Last ? result == Z_STREAM_END
                        : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    }
    Piece.Out.resize(Piece.Out.size() - stream.avail_out);
    deflateEnd(&stream);
    return ok;
}

// Deflates pieces on worker threads while the caller reads (and hashes)
// the next ones; the caller takes the outputs in order.
class CParallelDeflate {
public:
    CParallelDeflate() {
        for (unsigned i = 0; i < Workers; ++i) Threads.emplace_back([this] { Run(); });
    }
    ~CParallelDeflate() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Ending = true;
        }
        Changed.notify_all();
        for (std::thread& t : Threads) t.join();
    }
    bool Full() {
        std::lock_guard<std::mutex> guard(Lock);
        return Queue.size() >= InFlight;
    }
    void Submit(std::unique_ptr<CPiece> Piece) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Queue.push_back(std::move(Piece));
        }
        Changed.notify_all();
    }
    bool Empty() {
        std::lock_guard<std::mutex> guard(Lock);
        return Queue.empty();
    }
    // The oldest piece once deflated.
    std::unique_ptr<CPiece> TakeOldest() {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return Queue.front()->Done; });
        std::unique_ptr<CPiece> piece = std::move(Queue.front());
        Queue.pop_front();
        return piece;
    }

private:
    static constexpr unsigned Workers = 2;
    static constexpr std::size_t InFlight = 4;

    void Run() {
        std::unique_lock<std::mutex> guard(Lock);
        for (;;) {
            CPiece* next = nullptr;
            Changed.wait(guard, [&] {
                for (auto& piece : Queue)
                    if (!piece->Started) {
                        next = piece.get();
                        return true;
                    }
                return Ending;
            });
            if (!next) return;
            next->Started = true;
            guard.unlock();
            const bool ok = DeflatePiece(*next);
            guard.lock();
            next->Ok = ok;
            next->Done = true;
            Changed.notify_all();
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<CPiece>> Queue;  // in file order
    bool Ending = false;
    std::vector<std::thread> Threads;
};

// The archive around the one entry: local header (written again with the
// real values at the end), the entry's data, central directory, end record.
class CZipWriter {
public:
    explicit CZipWriter(int Fd) : Fd(Fd) {}

    bool Begin(bool Stored) {
        Method = Stored ? 0 : 8;
        Written = 0;
        const std::vector<unsigned char> header = LocalHeader();
        return Write(header.data(), header.size());
    }
    bool Write(const void* Data, std::size_t Size) {
        if (!CAtomicFile::WriteAll(Fd, Data, Size)) return false;
        Written += Size;
        return true;
    }
    bool Finish(unsigned long Crc, unsigned long long PlainSize) {
        Crc32 = static_cast<std::uint32_t>(Crc);
        Plain = PlainSize;
        Packed = Written - LocalHeaderLength();
        if (Packed > 0xFFFFFFFFULL || Plain > 0xFFFFFFFFULL) return false;
        const unsigned long long directoryAt = Written;
        const std::vector<unsigned char> directory = CentralHeader();
        if (!Write(directory.data(), directory.size())) return false;
        std::vector<unsigned char> end;
        Put32(end, 0x06054b50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, 1);
        Put16(end, 1);
        Put32(end, static_cast<std::uint32_t>(directory.size()));
        Put32(end, static_cast<std::uint32_t>(directoryAt));
        Put16(end, 0);
        const std::vector<unsigned char> header = LocalHeader();
        return Write(end.data(), end.size()) &&
               ::pwrite(Fd, header.data(), header.size(), 0) ==
                   static_cast<ssize_t>(header.size());
    }

private:
    static void Put16(std::vector<unsigned char>& To, unsigned Value) {
        To.push_back(static_cast<unsigned char>(Value));
        To.push_back(static_cast<unsigned char>(Value >> 8));
    }
    static void Put32(std::vector<unsigned char>& To, std::uint32_t Value) {
        Put16(To, Value & 0xFFFF);
        Put16(To, Value >> 16);
    }
    static std::size_t LocalHeaderLength() { return 30 + std::strlen(CUploadPacker::EntryName); }
    // Version needed, flags, method, DOS time and date, CRC, sizes, name length.
    void Common(std::vector<unsigned char>& To) const {
        Put16(To, 20);
        Put16(To, 0);
        Put16(To, Method);
        Put16(To, 0);       // 00:00:00
        Put16(To, 0x0021);  // 1 January 1980: the server sets the file's time
        Put32(To, Crc32);
        Put32(To, static_cast<std::uint32_t>(Packed));
        Put32(To, static_cast<std::uint32_t>(Plain));
        Put16(To, static_cast<unsigned>(std::strlen(CUploadPacker::EntryName)));
    }
    std::vector<unsigned char> LocalHeader() const {
        std::vector<unsigned char> header;
        Put32(header, 0x04034b50);
        Common(header);
        Put16(header, 0);  // no extra field
        header.insert(header.end(), CUploadPacker::EntryName,
                      CUploadPacker::EntryName + std::strlen(CUploadPacker::EntryName));
        return header;
    }
    std::vector<unsigned char> CentralHeader() const {
        std::vector<unsigned char> header;
        Put32(header, 0x02014b50);
        Put16(header, (3 << 8) | 20);  // made on Unix
        Common(header);
        Put16(header, 0);  // extra field
        Put16(header, 0);  // comment
        Put16(header, 0);  // disk
        Put16(header, 0);  // internal attributes
        Put32(header, 0100644u << 16);
        Put32(header, 0);  // the local header's offset
        header.insert(header.end(), CUploadPacker::EntryName,
                      CUploadPacker::EntryName + std::strlen(CUploadPacker::EntryName));
        return header;
    }

    const int Fd;
    unsigned Method = 8;
    std::uint32_t Crc32 = 0;
    unsigned long long Packed = 0;
    unsigned long long Plain = 0;
    unsigned long long Written = 0;
};

// Reads the file piece by piece (hash and CRC on the way) and writes it
// stored, or deflated by the workers, behind the local header.
bool PackZip(int Fd, CHashingReader& Reader, const std::string& Target) {
    const bool store = LooksRandom(Fd);
    const int out = CTempFolder::CreateFile(Target);
    if (out < 0) return false;
    CZipWriter writer(out);
    unsigned long crc = crc32(0, nullptr, 0);
    bool ok = Reader.Restart() && writer.Begin(store);
    std::unique_ptr<CParallelDeflate> deflater;
    if (!store) deflater = std::make_unique<CParallelDeflate>();
    std::vector<unsigned char> previous;  // the input before the next piece
    // Stored: two pieces in turn, one hashed while the other is written.
    std::unique_ptr<CPiece> spare[2];
    long long done = 0;
    for (int turn = 0, last = 0; ok && !last; turn ^= 1) {
        std::unique_ptr<CPiece> piece = store && spare[turn] ? std::move(spare[turn])
                                                             : std::make_unique<CPiece>();
        piece->In.resize(DeflatePieceBytes);
        const long long n = Reader.Read(piece->In.data(), piece->In.size());
        if (n < 0) {
            ok = false;
            break;
        }
        piece->In.resize(static_cast<std::size_t>(n));
        done += n;
        last = n == 0 || done >= Reader.Size;
        crc = crc32(crc, piece->In.data(), static_cast<uInt>(n));
        if (store) {
            ok = writer.Write(piece->In.data(), piece->In.size());
            spare[turn] = std::move(piece);
            continue;
        }
        piece->Last = last;
        piece->Dictionary = std::move(previous);
        const std::size_t keep = std::min<std::size_t>(piece->In.size(), DictionaryBytes);
        previous.assign(piece->In.end() - static_cast<std::ptrdiff_t>(keep), piece->In.end());
        while (ok && deflater->Full()) {
            const std::unique_ptr<CPiece> oldest = deflater->TakeOldest();
            ok = oldest->Ok && writer.Write(oldest->Out.data(), oldest->Out.size());
        }
        deflater->Submit(std::move(piece));
    }
    Reader.Wait();  // the last piece may go from here on
    while (ok && deflater && !deflater->Empty()) {
        const std::unique_ptr<CPiece> oldest = deflater->TakeOldest();
        ok = oldest->Ok && writer.Write(oldest->Out.data(), oldest->Out.size());
    }
    deflater.reset();
    ok = ok && writer.Finish(crc, static_cast<unsigned long long>(done));
    return ::close(out) == 0 && ok;
}

bool CopyPlain(CHashingReader& Reader, const std::string& Target) {
    const int out = CTempFolder::CreateFile(Target);
    if (out < 0) return false;
    // Two buffers in turn: one is hashed while the other is written.
    std::vector<char> buffers[2] = {std::vector<char>(Piece), std::vector<char>(Piece)};
    bool ok = Reader.Restart();
    for (int turn = 0; ok; turn ^= 1) {
        std::vector<char>& buffer = buffers[turn];
        const long long n = Reader.Read(buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = CAtomicFile::WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    Reader.Wait();
    return ::close(out) == 0 && ok;
}

}  // namespace

CUploadPacker::CResult CUploadPacker::Pack(const std::string& Source, const std::string& Target,
                                           CString& FileHash, long long& Size) {
    const int fd = ::open(Source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? CResult::Vanished : CResult::Failed;
    CVersion before;
    if (!VersionOf(fd, before)) {
        ::close(fd);
        return CResult::Failed;
    }
    CHashingReader reader(fd, before.Size);
    const bool written = before.Size > LargestPackedFile ? CopyPlain(reader, Target)
                                                         : PackZip(fd, reader, Target);
    CVersion after;
    const bool same = VersionOf(fd, after) && after == before;
    ::close(fd);
    CString hash;
    CResult result = CResult::Failed;
    if (written && same && reader.Finish(hash)) result = CResult::Packed;
    else if (written || !same) result = CResult::Changed;
    if (result != CResult::Packed) {
        ::unlink(Target.c_str());
        return result;
    }
    FileHash = hash;
    Size = before.Size;
    return result;
}
