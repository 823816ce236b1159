/*
 * Writes zip archives through libzip and unpacks the first entry of one. Writing runs over the
 * shared handle pZIP: it is opened, entries are queued with a choice of storing or deflating, and
 * closing does the real work, so a failure to read a source may only show there. Extraction is
 * static and uses a handle of its own, so it leaves an archive being written alone. It passes each
 * piece to the target file and then to the optional digest.
 */
#include "Common_Linux/ZIP/CZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Common/Crypto/CMD5Behind.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CFileNeu.h"

namespace {

constexpr std::size_t Piece = 256 * 1024;    // extraction buffer
constexpr double RandomBitsPerByte = 7.5;    // above this, deflating gains nothing
constexpr zip_uint32_t FastDeflate = 1;      // zlib's fastest level

// Whether the start of the file looks random; false when it cannot be read
// or is empty.
bool SampleLooksRandom(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> data(CZip::SampleBytes);
    const ssize_t got = ::read(fd, data.data(), data.size());
    ::close(fd);
    return got > 0 && CZip::LooksRandom(data.data(), static_cast<std::size_t>(got));
}

// Copies the open entry into Fd in two alternating pieces; bytes written,
// -1 or CZip::OverLimit.
long long CopyEntry(zip_file_t* Entry, int Fd, unsigned long long MaxBytes,
                    CMD5Generator* Digest) {
    // The digest may still be reading the piece handed over last, so the next one goes into the
    // other buffer. The hasher is declared after the buffers and so is destroyed before them on
    // the early returns.
    std::vector<char> buffers[2] = {std::vector<char>(Piece), std::vector<char>(Piece)};
    std::unique_ptr<CMD5Behind> hasher;
    if (Digest) hasher = std::make_unique<CMD5Behind>(*Digest);
    unsigned long long total = 0;
    for (int k = 0;; k ^= 1) {
        std::vector<char>& buffer = buffers[k];
        const zip_int64_t n = zip_fread(Entry, buffer.data(), buffer.size());
        if (n < 0) return -1;  // damaged data or a wrong checksum
        if (n == 0) break;
        total += static_cast<unsigned long long>(n);
        // Checked before the write, so the file never exceeds MaxBytes; an entry of exactly
        // MaxBytes passes. With a limit of 300000, a full first piece of 262144 bytes is written,
        // and a second of 50000 is refused whole.
        if (total > MaxBytes) return CZip::OverLimit;
        if (!CAtomicFile::WriteAll(Fd, buffer.data(), static_cast<std::size_t>(n))) return -1;
        if (hasher) hasher->Hash(buffer.data(), static_cast<std::size_t>(n));
    }
    // The caller finalises the digest next and the buffers end here, so hashing must be done.
    if (hasher) hasher->Wait();
    return static_cast<long long>(total);
}

}  // namespace

CZip::~CZip() { CloseArchive(); }

// Shannon entropy in bits per byte above the threshold.
bool CZip::LooksRandom(const unsigned char* Data, std::size_t Size) {
    if (Size == 0) return false;
    std::size_t counts[256] = {};
    for (std::size_t i = 0; i < Size; ++i) ++counts[Data[i]];
    double bits = 0;
    for (std::size_t count : counts) {
        // A value that does not occur adds nothing, but log2(0) would turn the sum into NaN.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(Size);
        bits -= p * std::log2(p);
    }
    // 256 equally frequent values give 8 bits, 128 give 7. Size bytes give at most log2(Size)
    // bits, so samples of 181 bytes or fewer never count as random.
    return bits > RandomBitsPerByte;
}

bool CZip::CreateZipArchive(const CString& FileName, const CString&) {
    // An archive still open is dropped with its queued entries, not written.
    if (pZIP) zip_discard(pZIP);
    pZIP = nullptr;
    std::string path;
    if (!CFileNeu::FilePath(FileName, path)) return false;
    int error = 0;
    pZIP = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    return pZIP != nullptr;
}

bool CZip::AddFile(const CString& NameOfFileInArchive, const CString& PhysicalFileName) {
    std::string physical;
    struct stat st {};
    if (!pZIP || !CFileNeu::FilePath(PhysicalFileName, physical) ||
        ::stat(physical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string name = NameOfFileInArchive.ToUtf8();
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    // Only names the whole file as a source; it must stay in place until CloseArchive.
    zip_source_t* source = zip_source_file(pZIP, physical.c_str(), 0, -1);
    if (!source) return false;
    const zip_int64_t index =
        zip_file_add(pZIP, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // On success the archive owns the source; only a failed add leaves it to be freed here.
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (AlwaysStore || SampleLooksRandom(physical))
        zip_set_file_compression(pZIP, entry, ZIP_CM_STORE, 0);
    else
        zip_set_file_compression(pZIP, entry, ZIP_CM_DEFLATE, FastDeflate);
    return true;
}

bool CZip::CloseArchive() {
    if (!pZIP) return true;
    const bool written = zip_close(pZIP) == 0;
    // A failed zip_close leaves the handle allocated, so it is discarded.
    if (!written) zip_discard(pZIP);
    pZIP = nullptr;
    return written;
}

bool CZip::UnzipSingleFile(const CString& ZIPArchiv, const CString& TargetFileName) {
    return ExtractFirstEntry(ZIPArchiv, TargetFileName, NoLimit, nullptr) > 0;
}

long long CZip::ExtractFirstEntry(const CString& ZIPArchiv, const CString& TargetFileName,
                                  unsigned long long MaxBytes, CMD5Generator* Digest) {
    std::string archivePath;
    std::string targetPath;
    if (!CFileNeu::FilePath(ZIPArchiv, archivePath) ||
        !CFileNeu::FilePath(TargetFileName, targetPath))
        return -1;
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
    if (!archive) return -1;
    // Opened before the old target is removed, so an unreadable archive leaves that file
    // untouched.
    zip_file_t* entry = zip_fopen_index(archive, 0, 0);
    if (!entry) {
        zip_discard(archive);
        return -1;
    }
    ::unlink(targetPath.c_str());  // a link in its place is removed, not followed
    const int fd = ::open(targetPath.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    long long written = -1;
    if (fd >= 0) {
        if (Digest) Digest->Init();
        written = CopyEntry(entry, fd, MaxBytes, Digest);
        // A write error can surface as late as close, so that also counts as failure and removes
        // the target.
        if (::close(fd) != 0) written = -1;
        if (written < 0) ::unlink(targetPath.c_str());
        else if (Digest) Digest->Final();
    }
    zip_fclose(entry);
    zip_discard(archive);
    return written;
}
