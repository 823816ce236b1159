// Writes a zip archive of exactly one entry into an open file, in one
// pass: a local header, the entry's data as the caller writes it (stored,
// or raw deflate), the central directory and the end record; Finish then
// writes the local header again with the CRC-32 and sizes. No ZIP64: the
// entry and the archive must stay below 4 GiB (uploads above 2147483647
// bytes are not packed). The file's time in the archive is 1 January 1980;
// the receiver sets the real one.
//
// Owned by one thread; nothing is logged, false means the file could not
// be written or the sizes do not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZipWriter {
public:
    explicit CZipWriter(int Fd) : Fd(Fd) {}

    bool Begin(bool Stored, const std::string& EntryName);
    bool Write(const void* Data, std::size_t Size);
    bool Finish(unsigned long Crc, unsigned long long PlainSize);

private:
    static void Put16(std::vector<unsigned char>& To, unsigned Value);
    static void Put32(std::vector<unsigned char>& To, std::uint32_t Value);
    void Common(std::vector<unsigned char>& To) const;
    std::vector<unsigned char> LocalHeader() const;
    std::vector<unsigned char> CentralHeader() const;

    const int Fd;
    std::string Name;
    unsigned Method = 8;
    std::uint32_t Crc32 = 0;
    unsigned long long Packed = 0;
    unsigned long long Plain = 0;
    unsigned long long Written = 0;
};
