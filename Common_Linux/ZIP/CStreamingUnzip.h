// The first entry of a zip archive, unpacked while the archive arrives: the
// archive's bytes are fed in pieces of any size as they come off the
// connection, and the entry's content is written to a file descriptor (and
// into an MD5 digest) at once, so the packed archive never lies on disc and
// unpacking overlaps the transfer.
//
// Reads the local header of the first entry (zip64 sizes, a data
// descriptor after the data), then the data: stored, deflated, LZMA (as
// Python's zipfile and libzip write it, with or without an end marker) or
// bzip2. Whatever follows the entry (its data descriptor, the central
// directory) is ignored: the whole file's MD5, which the caller checks, says
// whether the content is right. The entry's name is never used.
//
// A stored entry whose sizes follow its data has no end of its own: it is
// read only when the caller knows the content's size from elsewhere
// (ExpectSize), and its data descriptor must then name that size and the
// content's CRC-32; otherwise it is refused (Unsupported).
//
// One object per archive, on one thread. Failures are values: Feed stops
// accepting at the first fault and Fault() says which; nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CMD5Deferred;

class CStreamingUnzip {
public:
    enum class Fault {
        None,
        Damaged,      // not a zip entry, or its compressed data is corrupt
        Unsupported,  // a compression method or layout this reader lacks
        OverLimit,    // the entry holds more than the limit
        WriteFailed,  // the output could not be written (errno kept)
    };

    // Output: the file descriptor the content goes to (not owned); Limit:
    // the most content bytes accepted; Digest, when given, takes every byte.
    CStreamingUnzip(int Output, unsigned long long Limit, CMD5Deferred* Digest);
    ~CStreamingUnzip();
    CStreamingUnzip(const CStreamingUnzip&) = delete;
    CStreamingUnzip& operator=(const CStreamingUnzip&) = delete;

    // The content's size as announced apart from the archive (before the
    // first Feed).
    void ExpectSize(unsigned long long Bytes) {
        Expected = Bytes;
        SizeExpected = true;
    }
    // The next bytes of the archive; false after a fault.
    bool Feed(const std::uint8_t* Data, std::size_t Length);
    // The archive has ended: true when the entry was complete.
    bool Finish();
    Fault Failure() const { return Failed; }
    unsigned long long Written() const { return Entry.Produced; }

    // The decoder of one compression method (defined in the source).
    class CDecoder;

private:
    bool FeedHeader(const std::uint8_t*& Data, std::size_t& Length);
    bool ParseHeader();
    bool FeedData(const std::uint8_t* Data, std::size_t Length);
    bool Fail(Fault Why);
    bool DescriptorAgrees() const;

    const int Output;
    const unsigned long long Limit;
    CMD5Deferred* Digest;
    Fault Failed = Fault::None;
    unsigned long long Expected = 0;
    bool SizeExpected = false;
    // The entry being read: its local header, where the reading is, what
    // it has produced and how its end is checked.
    struct CEntry {
        std::vector<std::uint8_t> Header;  // the local header while it arrives
        std::size_t HeaderLength = 0;      // its whole length once known
        bool InData = false;
        bool EntryEnded = false;
        bool SizesKnown = false;  // no data descriptor: the header's sizes hold
        std::uint16_t Method = 0;
        unsigned long long PackedSize = 0;
        unsigned long long PackedSeen = 0;
        unsigned long long Size = 0;
        unsigned long long Produced = 0;
        // A stored entry read at its expected size: the data descriptor
        // after it, and the CRC-32 it must name.
        bool CheckDescriptor = false;
        std::vector<std::uint8_t> Trailer;
        unsigned long Crc = 0;
    };
    CEntry Entry;
    std::unique_ptr<CDecoder> Decoder;
    friend class CDecoder;
    // Content out: written, digested, counted against the limit.
    bool Emit(const std::uint8_t* Data, std::size_t Length);
};
