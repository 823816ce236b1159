#include "Common_Linux/ZIP/CUploadPacker.h"

#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Crypto/CMD5Behind.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CParallelDeflate.h"
#include "Common_Linux/ZIP/CZip.h"
#include "Common_Linux/ZIP/CZipWriter.h"

namespace {

constexpr std::size_t Piece = 256 * 1024;
using CPiece = CParallelDeflate::CPiece;

constexpr std::size_t DictionaryBytes = 32 * 1024;  // what a piece may refer back to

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

// Reads the file piece by piece (hash and CRC on the way) and writes it
// stored, or deflated by the workers, behind the local header.
bool PackZip(int Fd, CHashingReader& Reader, const std::string& Target,
             const CUploadPacker::COptions& Options) {
    const bool store = Options.AlwaysStore || LooksRandom(Fd);
    const int out = CTempFolder::CreateFile(Target);
    if (out < 0) return false;
    CZipWriter writer(out);
    std::uint32_t crc = 0;  // the zip CRC-32 (ISA-L: the gzip one, reflected)
    bool ok = Reader.Restart() && writer.Begin(store, Options.Entry);
    std::unique_ptr<CParallelDeflate> deflater;
    if (!store) deflater = std::make_unique<CParallelDeflate>();
    std::vector<unsigned char> previous;  // the input before the next piece
    // Pieces taken back are read into again: no buffer is cleared or
    // allocated per piece. Stored, two pieces go in turn, one hashed while
    // the other is written.
    std::vector<std::unique_ptr<CPiece>> spare;
    const auto writeOldest = [&] {
        std::unique_ptr<CPiece> oldest = deflater->TakeOldest();
        const bool written = oldest->Ok && writer.Write(oldest->Out.data(), oldest->OutLength);
        spare.push_back(std::move(oldest));
        return written;
    };
    std::unique_ptr<CPiece> held;  // stored: the piece being hashed
    long long done = 0;
    for (bool last = false; ok && !last;) {
        std::unique_ptr<CPiece> piece;
        if (spare.empty()) {
            piece = std::make_unique<CPiece>();
        } else {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece->In.resize(CParallelDeflate::PieceBytes);
        const long long n = Reader.Read(piece->In.data(), piece->In.size());
        if (n < 0) {
            ok = false;
            break;
        }
        piece->In.resize(static_cast<std::size_t>(n));
        done += n;
        last = n == 0 || done >= Reader.Size;
        crc = crc32_gzip_refl(crc, piece->In.data(), static_cast<std::uint64_t>(n));
        if (store) {
            ok = writer.Write(piece->In.data(), piece->In.size());
            if (held) spare.push_back(std::move(held));
            held = std::move(piece);
            continue;
        }
        piece->Last = last;
        piece->Dictionary.swap(previous);
        const std::size_t keep = std::min<std::size_t>(piece->In.size(), DictionaryBytes);
        previous.assign(piece->In.end() - static_cast<std::ptrdiff_t>(keep), piece->In.end());
        while (ok && deflater->Full()) ok = writeOldest();
        deflater->Submit(std::move(piece));
    }
    Reader.Wait();  // the last piece may go from here on
    while (ok && deflater && !deflater->Empty()) ok = writeOldest();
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

CUploadPacker::CResult CUploadPacker::Pack(int Source, const std::string& Target,
                                           CString& FileHash, long long& Size,
                                           const COptions& Options) {
    CVersion before;
    if (!VersionOf(Source, before)) return CResult::Failed;
    CHashingReader reader(Source, before.Size);
    const bool written = before.Size > LargestPackedFile ? CopyPlain(reader, Target)
                                                         : PackZip(Source, reader, Target, Options);
    CVersion after;
    const bool same = VersionOf(Source, after) && after == before;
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
