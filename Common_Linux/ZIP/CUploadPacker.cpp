#include "Common_Linux/ZIP/CUploadPacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <vector>

#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CZip.h"

namespace {

constexpr std::size_t Piece = 256 * 1024;
constexpr zip_uint32_t FastDeflate = 1;  // zlib's fastest level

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
// was opened; every byte read goes into the digest.
class CHashingReader {
public:
    CHashingReader(int Fd, long long Size) : Size(Size), Fd(Fd) {}

    // Starts again from the first byte (also the digest).
    bool Restart() {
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
        Digest.Update(static_cast<const unsigned char*>(Data), static_cast<unsigned int>(got));
        Total += static_cast<long long>(got);
        return static_cast<long long>(got);
    }
    // True when exactly Size bytes were read; then Hash is the MD5 text.
    bool Finish(CString& Hash) {
        if (Total != Size) return false;
        Digest.Final();
        Hash = Digest.GenerateResult();
        return true;
    }

    const long long Size;

private:
    const int Fd;
    long long Total = 0;
    CMD5Generator Digest;
};

// The libzip source of the archive's one entry, fed by the reader.
zip_int64_t SourceCallback(void* State, void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
    auto* reader = static_cast<CHashingReader*>(State);
    switch (Command) {
        case ZIP_SOURCE_OPEN: return reader->Restart() ? 0 : -1;
        case ZIP_SOURCE_READ: return reader->Read(Data, static_cast<std::size_t>(Length));
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_STAT: {
            if (Length < sizeof(zip_stat_t)) return -1;
            auto* st = static_cast<zip_stat_t*>(Data);
            zip_stat_init(st);
            st->size = static_cast<zip_uint64_t>(reader->Size);
            st->valid = ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            if (Length < 2 * sizeof(int)) return -1;
            int* codes = static_cast<int*>(Data);
            codes[0] = ZIP_ER_READ;
            codes[1] = EIO;
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

// The start of the file decides between storing and deflating.
bool LooksRandom(int Fd) {
    std::vector<unsigned char> sample(CZip::SampleBytes);
    const ssize_t got = ::pread(Fd, sample.data(), sample.size(), 0);
    return got > 0 && CZip::LooksRandom(sample.data(), static_cast<std::size_t>(got));
}

bool PackZip(int Fd, CHashingReader& Reader, const std::string& Target) {
    const bool store = LooksRandom(Fd);
    // Created here first, so the name is taken exclusively and never through
    // a link; libzip then writes beside it and renames over it.
    const int placeholder = CTempFolder::CreateFile(Target);
    if (placeholder < 0) return false;
    ::close(placeholder);
    int error = 0;
    zip_t* archive = zip_open(Target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    zip_source_t* source = zip_source_function(archive, SourceCallback, &Reader);
    zip_int64_t index = -1;
    if (source) {
        index = zip_file_add(archive, CUploadPacker::EntryName, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) zip_source_free(source);
    }
    if (index >= 0) {
        const auto entry = static_cast<zip_uint64_t>(index);
        if (store)
            zip_set_file_compression(archive, entry, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, FastDeflate);
    }
    if (index < 0 || zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

bool CopyPlain(CHashingReader& Reader, const std::string& Target) {
    const int out = CTempFolder::CreateFile(Target);
    if (out < 0) return false;
    std::vector<char> buffer(Piece);
    bool ok = Reader.Restart();
    while (ok) {
        const long long n = Reader.Read(buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = CAtomicFile::WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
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
