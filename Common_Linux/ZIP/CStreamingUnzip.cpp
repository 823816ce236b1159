#include "Common_Linux/ZIP/CStreamingUnzip.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "Common/Crypto/CMD5Deferred.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::size_t FixedHeader = 30;
constexpr std::uint16_t DataDescriptorFlag = 0x0008;
constexpr std::uint16_t Zip64Extra = 0x0001;
constexpr std::uint32_t Zip64Marker = 0xFFFFFFFF;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
// Signature, CRC-32 and two zip64 sizes: the longest data descriptor.
constexpr std::size_t LongestDescriptor = 24;
constexpr std::size_t OutputPiece = 256 * 1024;
enum Method : std::uint16_t { Stored = 0, Deflated = 8, Bzip2 = 12, Lzma = 14 };
// An LZMA entry opens with the encoder's version (2 bytes), the length of
// the properties (2 bytes) and the properties.
constexpr std::size_t LzmaPrefix = 4;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Le16(p)) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}
std::uint64_t Le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

}  // namespace

// Turns compressed input into content through CStreamingUnzip::Emit. Run
// takes every byte it is given; Ended reports the end of the compressed
// stream. False on damaged data or a failed write.
class CStreamingUnzip::CDecoder {
public:
    explicit CDecoder(CStreamingUnzip& Owner) : Owner(Owner), Out(OutputPiece) {}
    virtual ~CDecoder() = default;
    virtual bool Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) = 0;
    // The compressed data is all there (its size was known): true when
    // nothing more can come out. Streams with an end of their own have
    // reported it already.
    virtual bool Drain() { return true; }

protected:
    bool Put(const std::uint8_t* Data, std::size_t Length) { return Owner.Emit(Data, Length); }
    // The most content the entry may give (the reader's limit).
    unsigned long long ContentLimit() const { return Owner.Limit; }

    CStreamingUnzip& Owner;
    std::vector<std::uint8_t> Out;
};

namespace {

class CStoredDecoder : public CStreamingUnzip::CDecoder {
public:
    using CDecoder::CDecoder;
    bool Run(const std::uint8_t* Data, std::size_t Length, bool&) override {
        return Put(Data, Length);
    }
};

// Raw deflate through ISA-L's igzip, which inflates text in about half
// zlib's processor time. No CRC-32 on the way: the whole file's MD5 checks
// the content.
class CInflateDecoder : public CStreamingUnzip::CDecoder {
public:
    explicit CInflateDecoder(CStreamingUnzip& Owner) : CDecoder(Owner) {
        ::isal_inflate_init(&State);
        State.crc_flag = ISAL_DEFLATE;
    }
    bool Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) override;

private:
    inflate_state State{};
};

class CLzmaDecoder : public CStreamingUnzip::CDecoder {
public:
    using CDecoder::CDecoder;
    ~CLzmaDecoder() override { ::lzma_end(&Stream); }
    bool Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) override;
    bool Drain() override;

private:
    bool Start();
    bool Code(const std::uint8_t* Data, std::size_t Length, lzma_action Action, bool& Ended);

    std::vector<std::uint8_t> Prefix;  // version, properties' length, properties
    bool Started = false;
    lzma_stream Stream = LZMA_STREAM_INIT;
};

class CBzip2Decoder : public CStreamingUnzip::CDecoder {
public:
    explicit CBzip2Decoder(CStreamingUnzip& Owner) : CDecoder(Owner) {
        Ready = ::BZ2_bzDecompressInit(&Stream, 0, 0) == BZ_OK;
    }
    ~CBzip2Decoder() override {
        if (Ready) ::BZ2_bzDecompressEnd(&Stream);
    }
    bool Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) override;

private:
    bz_stream Stream{};
    bool Ready = false;
};

}  // namespace

CStreamingUnzip::CStreamingUnzip(int Output, unsigned long long Limit, CMD5Deferred* Digest)
    : Output(Output), Limit(Limit), Digest(Digest) {}

CStreamingUnzip::~CStreamingUnzip() = default;

bool CStreamingUnzip::Fail(Fault Why) {
    if (Failed == Fault::None) Failed = Why;
    return false;
}

bool CStreamingUnzip::Emit(const std::uint8_t* Data, std::size_t Length) {
    if (Length == 0) return true;
    if (Length > Limit - std::min(Limit, Entry.Produced)) return Fail(Fault::OverLimit);
    if (!CAtomicFile::WriteAll(Output, Data, Length)) return Fail(Fault::WriteFailed);
    if (Digest != nullptr) Digest->Update(Data, Length);
    if (Entry.CheckDescriptor) Entry.Crc = ::crc32_gzip_refl(Entry.Crc, Data, Length);
    Entry.Produced += Length;
    return true;
}

bool CStreamingUnzip::Feed(const std::uint8_t* Data, std::size_t Length) {
    if (Failed != Fault::None) return false;
    if (!Entry.InData && !FeedHeader(Data, Length)) return false;
    return !Entry.InData || FeedData(Data, Length);
}

// Collects the local header; once it is whole, the rest of the piece is
// data.
bool CStreamingUnzip::FeedHeader(const std::uint8_t*& Data, std::size_t& Length) {
    const std::size_t wanted = Entry.HeaderLength != 0 ? Entry.HeaderLength : FixedHeader;
    const std::size_t take = std::min(Length, wanted - Entry.Header.size());
    Entry.Header.insert(Entry.Header.end(), Data, Data + take);
    Data += take;
    Length -= take;
    if (Entry.Header.size() < wanted) return true;
    if (Entry.HeaderLength == 0) {
        if (Le32(Entry.Header.data()) != LocalHeaderSignature) return Fail(Fault::Damaged);
        Entry.HeaderLength = FixedHeader + Le16(&Entry.Header[26]) + Le16(&Entry.Header[28]);
        if (Entry.HeaderLength > FixedHeader) return FeedHeader(Data, Length);
    }
    return ParseHeader();
}

bool CStreamingUnzip::ParseHeader() {
    const std::uint8_t* h = Entry.Header.data();
    const std::uint16_t flags = Le16(h + 6);
    Entry.Method = Le16(h + 8);
    Entry.PackedSize = Le32(h + 18);
    Entry.Size = Le32(h + 22);
    Entry.SizesKnown = (flags & DataDescriptorFlag) == 0;
    // Zip64: the real sizes stand in the extra field, each only where the
    // header says 0xFFFFFFFF, the content's size first.
    const std::size_t extraStart = FixedHeader + Le16(h + 26);
    for (std::size_t at = extraStart; at + 4 <= Entry.HeaderLength;) {
        const std::uint16_t id = Le16(h + at);
        const std::size_t length = Le16(h + at + 2);
        if (at + 4 + length > Entry.HeaderLength) break;
        if (id == Zip64Extra) {
            std::size_t field = at + 4;
            if (Entry.Size == Zip64Marker && field + 8 <= at + 4 + length) {
                Entry.Size = Le64(h + field);
                field += 8;
            }
            if (Entry.PackedSize == Zip64Marker && field + 8 <= at + 4 + length)
                Entry.PackedSize = Le64(h + field);
        }
        at += 4 + length;
    }
    if (Entry.SizesKnown && Entry.Size > Limit) return Fail(Fault::OverLimit);
    switch (Entry.Method) {
        case Stored:
            // Without its size a stored entry has no end to find, unless the
            // size is known from elsewhere; its descriptor must then agree.
            if (!Entry.SizesKnown && !SizeExpected) return Fail(Fault::Unsupported);
            if (!Entry.SizesKnown) {
                Entry.PackedSize = Entry.Size = Expected;
                Entry.SizesKnown = Entry.CheckDescriptor = true;
                Entry.Crc = 0;
            }
            Decoder = std::make_unique<CStoredDecoder>(*this);
            break;
        case Deflated: Decoder = std::make_unique<CInflateDecoder>(*this); break;
        case Lzma: Decoder = std::make_unique<CLzmaDecoder>(*this); break;
        case Bzip2: Decoder = std::make_unique<CBzip2Decoder>(*this); break;
        default: return Fail(Fault::Unsupported);
    }
    Entry.InData = true;
    Entry.EntryEnded = Entry.SizesKnown && Entry.PackedSize == 0 && Entry.Method == Stored;
    return true;
}

bool CStreamingUnzip::FeedData(const std::uint8_t* Data, std::size_t Length) {
    if (Entry.EntryEnded && Entry.CheckDescriptor) {
        const std::size_t take = std::min(Length, LongestDescriptor - Entry.Trailer.size());
        Entry.Trailer.insert(Entry.Trailer.end(), Data, Data + take);
    }
    if (Entry.EntryEnded || Length == 0) return true;
    // With its size known, the entry's data ends there; what follows is
    // not the entry's.
    const std::size_t whole = Length;
    if (Entry.SizesKnown) Length = static_cast<std::size_t>(
                        std::min<unsigned long long>(Length, Entry.PackedSize - Entry.PackedSeen));
    Entry.PackedSeen += Length;
    bool ended = false;
    if (!Decoder->Run(Data, Length, ended)) return Fail(Failed == Fault::None ? Fault::Damaged : Failed);
    if (!ended && Entry.SizesKnown && Entry.PackedSeen == Entry.PackedSize) {
        if (!Decoder->Drain()) return Fail(Failed == Fault::None ? Fault::Damaged : Failed);
        ended = Entry.Method == Stored || Entry.Method == Lzma;
    }
    Entry.EntryEnded = ended;
    return !ended || !Entry.CheckDescriptor || FeedData(Data + Length, whole - Length);
}

bool CStreamingUnzip::Finish() {
    if (Failed != Fault::None) return false;
    if (!Entry.EntryEnded) return Fail(Fault::Damaged);
    if (Entry.SizesKnown && Entry.Produced != Entry.Size) return Fail(Fault::Damaged);
    if (Entry.CheckDescriptor && !DescriptorAgrees()) return Fail(Fault::Damaged);
    return true;
}

// The descriptor after a stored entry read at its expected size: CRC-32,
// packed and content size (4 bytes each, or 8 for the sizes of zip64),
// after a signature or without one.
bool CStreamingUnzip::DescriptorAgrees() const {
    for (const std::size_t skip : {std::size_t{4}, std::size_t{0}}) {
        if (skip == 4 && (Entry.Trailer.size() < 4 || Le32(Entry.Trailer.data()) != DescriptorSignature))
            continue;
        const std::uint8_t* d = Entry.Trailer.data() + skip;
        const std::size_t left = Entry.Trailer.size() - skip;
        if (left < 12 || Le32(d) != Entry.Crc) continue;
        if (Le32(d + 4) == Entry.Size && Le32(d + 8) == Entry.Size) return true;
        if (left >= 20 && Le64(d + 4) == Entry.Size && Le64(d + 12) == Entry.Size) return true;
    }
    return false;
}

// igzip takes all the input it is given while its output has room, keeping
// a symbol cut between pieces for the next call. A call that neither takes
// input nor gives output while input is left would never end: refused.
bool CInflateDecoder::Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) {
    State.next_in = const_cast<std::uint8_t*>(Data);
    State.avail_in = static_cast<std::uint32_t>(Length);
    for (;;) {
        const std::uint32_t before = State.avail_in;
        State.next_out = Out.data();
        State.avail_out = static_cast<std::uint32_t>(Out.size());
        const int rc = ::isal_inflate(&State);
        if (rc < 0 || rc == ISAL_NEED_DICT) return false;
        const std::size_t made = Out.size() - State.avail_out;
        if (!Put(Out.data(), made)) return false;
        if (State.block_state == ISAL_BLOCK_FINISH) {
            Ended = true;
            return true;
        }
        if (State.avail_out != 0 && State.avail_in == 0) return true;
        if (made == 0 && State.avail_in == before) return false;
    }
}

bool CLzmaDecoder::Start() {
    const std::size_t propsLength = Le16(Prefix.data() + 2);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (::lzma_properties_decode(&filters[0], nullptr, Prefix.data() + LzmaPrefix,
                                 propsLength) != LZMA_OK)
        return false;
    // The dictionary is what the packer chose, and the decoder allocates
    // it whole: a header naming gigabytes would take gigabytes. A match
    // only reaches back over content already produced, so a dictionary as
    // large as the content may be is all any valid entry needs.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    const unsigned long long needed =
        std::max<unsigned long long>(ContentLimit(), LZMA_DICT_SIZE_MIN);
    if (options->dict_size > needed) options->dict_size = static_cast<std::uint32_t>(needed);
    const lzma_ret rc = ::lzma_raw_decoder(&Stream, filters);
    std::free(filters[0].options);
    Started = rc == LZMA_OK;
    return Started;
}

bool CLzmaDecoder::Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) {
    // The prefix first: the length of its properties is in its third and
    // fourth bytes.
    while (!Started) {
        const std::size_t wanted =
            Prefix.size() < LzmaPrefix ? LzmaPrefix : LzmaPrefix + Le16(Prefix.data() + 2);
        if (Prefix.size() == wanted) {
            if (!Start()) return false;
            break;
        }
        if (Length == 0) return true;
        const std::size_t take = std::min(Length, wanted - Prefix.size());
        Prefix.insert(Prefix.end(), Data, Data + take);
        Data += take;
        Length -= take;
    }
    return Code(Data, Length, LZMA_RUN, Ended);
}

bool CLzmaDecoder::Code(const std::uint8_t* Data, std::size_t Length, lzma_action Action,
                        bool& Ended) {
    Stream.next_in = Data;
    Stream.avail_in = Length;
    for (;;) {
        Stream.next_out = Out.data();
        Stream.avail_out = Out.size();
        const lzma_ret rc = ::lzma_code(&Stream, Action);
        if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) return false;
        if (!Put(Out.data(), Out.size() - Stream.avail_out)) return false;
        if (rc == LZMA_STREAM_END) {
            Ended = true;
            return true;
        }
        if (Stream.avail_out != 0 && (Stream.avail_in == 0 || rc == LZMA_BUF_ERROR)) return true;
    }
}

// A stream without an end marker: whatever the decoder still holds.
bool CLzmaDecoder::Drain() {
    if (!Started) return false;
    bool ended = false;
    return Code(nullptr, 0, LZMA_RUN, ended);
}

bool CBzip2Decoder::Run(const std::uint8_t* Data, std::size_t Length, bool& Ended) {
    if (!Ready) return false;
    Stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(Data));
    Stream.avail_in = static_cast<unsigned int>(Length);
    for (;;) {
        Stream.next_out = reinterpret_cast<char*>(Out.data());
        Stream.avail_out = static_cast<unsigned int>(Out.size());
        const int rc = ::BZ2_bzDecompress(&Stream);
        if (rc != BZ_OK && rc != BZ_STREAM_END) return false;
        if (!Put(Out.data(), Out.size() - Stream.avail_out)) return false;
        if (rc == BZ_STREAM_END) {
            Ended = true;
            return true;
        }
        if (Stream.avail_in == 0 && Stream.avail_out != 0) return true;
    }
}
