// Feeds arbitrary bytes as a received archive to the streaming reader that
// unpacks downloads (stored, deflated by ISA-L, LZMA, bzip2), in pieces of
// a size the input chooses. It may refuse anything, but never write more
// than its limit, never report success after a fault, and never read or
// write beyond the bytes given.
//
// Input: byte 0 is the piece size (0 means one piece), byte 1 bit 0 says
// whether the content's size is announced (then bytes 2..5 hold it, little
// endian); the rest is the archive.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Common/Crypto/CMD5Deferred.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/ZIP/CStreamingUnzip.h"

namespace {

constexpr unsigned long long Limit = 1 << 20;
constexpr std::size_t Prefix = 6;

// One memory file for every run, emptied before each.
int Output() {
    static const int fd = ::memfd_create("streaming-unzip-fuzz", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < Prefix) return 0;
    const std::size_t piece = Data[0] == 0 ? Size : Data[0];
    const bool announced = (Data[1] & 1) != 0;
    const unsigned long long expected = static_cast<unsigned long long>(Data[2]) |
                                        static_cast<unsigned long long>(Data[3]) << 8 |
                                        static_cast<unsigned long long>(Data[4]) << 16 |
                                        static_cast<unsigned long long>(Data[5]) << 24;
    // Exact-size copies of every piece, so that any read beyond one is caught.
    const std::vector<std::uint8_t> archive(Data + Prefix, Data + Size);

    CMD5Deferred md5;
    CMD5Generator pieces;
    const int fd = Output();
    CStreamingUnzip unzip(fd, Limit, &md5);
    if (announced) unzip.ExpectSize(expected);
    bool fed = true;
    for (std::size_t at = 0; at < archive.size() && fed; at += piece) {
        const std::size_t n = std::min(piece, archive.size() - at);
        const std::vector<std::uint8_t> bytes(archive.begin() + static_cast<long>(at),
                                              archive.begin() + static_cast<long>(at + n));
        md5.HashBeside(pieces, bytes.data(), bytes.size());
        fed = unzip.Feed(bytes.data(), bytes.size());
        if (!fed && unzip.Failure() == CStreamingUnzip::Fault::None) std::abort();
    }
    const bool finished = fed && unzip.Finish();
    if (finished && unzip.Failure() != CStreamingUnzip::Fault::None) std::abort();
    if (unzip.Written() > Limit) std::abort();
    if (static_cast<unsigned long long>(::lseek(fd, 0, SEEK_END)) != unzip.Written()) std::abort();
    return 0;
}
