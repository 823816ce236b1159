/*
 * Assembles the archive's records in memory and sends them through Write, whose running total in
 * Written supplies every offset and size. Begin must come first, then the data through Write, then
 * Finish once. The local header goes out before the CRC and sizes are known, so Finish overwrites
 * it at offset 0. The descriptor must therefore be seekable, stand at the start of the file and
 * not be in append mode, where Linux would add the patch at the end.
 */
#include "Common_Linux/ZIP/CZipWriter.h"

#include <unistd.h>

#include "Common_Linux/CAtomicFile.h"

namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr unsigned Stored = 0;
constexpr unsigned Deflated = 8;
constexpr unsigned VersionNeeded = 20;
constexpr unsigned MadeOnUnix = (3 << 8) | VersionNeeded;
// Month 1 in bits 5 to 8 and day 1 in the low five: (1 << 5) | 1 = 0x21; the year field counts
// from 1980.
constexpr unsigned DosDate1980 = 0x0021;  // 1 January 1980
// Signature 4, Common 24, extra-field length 2; Finish subtracts this, so it must follow any
// change to LocalHeader.
constexpr std::size_t LocalFixedBytes = 30;

}  // namespace

bool CZipWriter::Begin(bool StoredEntry, const std::string& EntryName) {
    Name = EntryName;
    Method = StoredEntry ? Stored : Deflated;
    Written = 0;
    const std::vector<unsigned char> header = LocalHeader();
    return Write(header.data(), header.size());
}

bool CZipWriter::Write(const void* Data, std::size_t Size) {
    if (!CAtomicFile::WriteAll(Fd, Data, Size)) return false;
    Written += Size;
    return true;
}

bool CZipWriter::Finish(unsigned long Crc, unsigned long long PlainSize) {
    Crc32 = static_cast<std::uint32_t>(Crc);
    Plain = PlainSize;
    // With the name "a.txt" and 100 data bytes, Written is 135 and Packed becomes 135 - (30 + 5) =
    // 100.
    Packed = Written - (LocalFixedBytes + Name.size());
    if (Packed > 0xFFFFFFFFULL || Plain > 0xFFFFFFFFULL) return false;
    // Taken before the directory is written, because Write moves Written on.
    const unsigned long long directoryAt = Written;
    const std::vector<unsigned char> directory = CentralHeader();
    if (!Write(directory.data(), directory.size()) || directoryAt > 0xFFFFFFFFULL) return false;
    std::vector<unsigned char> end;
    Put32(end, EndSignature);
    Put16(end, 0);  // this disk
    Put16(end, 0);  // the directory's disk
    Put16(end, 1);  // entries on this disk
    Put16(end, 1);  // entries
    Put32(end, static_cast<std::uint32_t>(directory.size()));
    Put32(end, static_cast<std::uint32_t>(directoryAt));
    Put16(end, 0);  // comment
    const std::vector<unsigned char> header = LocalHeader();
    // The patched header has the same length as the one from Begin, so no entry data is
    // overwritten.
    return Write(end.data(), end.size()) &&
           ::pwrite(Fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

void CZipWriter::Put16(std::vector<unsigned char>& To, unsigned Value) {
    To.push_back(static_cast<unsigned char>(Value));
    To.push_back(static_cast<unsigned char>(Value >> 8));
}

void CZipWriter::Put32(std::vector<unsigned char>& To, std::uint32_t Value) {
    Put16(To, Value & 0xFFFF);
    Put16(To, Value >> 16);
}

// Version needed, flags, method, DOS time and date, CRC, sizes, name length.
void CZipWriter::Common(std::vector<unsigned char>& To) const {
    Put16(To, VersionNeeded);
    Put16(To, 0);
    Put16(To, Method);
    Put16(To, 0);  // 00:00:00
    Put16(To, DosDate1980);
    Put32(To, Crc32);
    Put32(To, static_cast<std::uint32_t>(Packed));
    Put32(To, static_cast<std::uint32_t>(Plain));
    Put16(To, static_cast<unsigned>(Name.size()));
}

std::vector<unsigned char> CZipWriter::LocalHeader() const {
    std::vector<unsigned char> header;
    Put32(header, LocalSignature);
    Common(header);
    Put16(header, 0);  // no extra field
    header.insert(header.end(), Name.begin(), Name.end());
    return header;
}

std::vector<unsigned char> CZipWriter::CentralHeader() const {
    std::vector<unsigned char> header;
    Put32(header, CentralSignature);
    Put16(header, MadeOnUnix);
    Common(header);
    Put16(header, 0);  // extra field
    Put16(header, 0);  // comment
    Put16(header, 0);  // disk
    Put16(header, 0);  // internal attributes
    // The upper half carries the Unix mode, a regular file with rw-r--r--; readers interpret it so
    // because MadeOnUnix names the host.
    Put32(header, 0100644u << 16);
    Put32(header, 0);  // the local header's offset
    header.insert(header.end(), Name.begin(), Name.end());
    return header;
}
