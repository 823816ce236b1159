// The first entry of archives written by Python's zipfile, unpacked while
// they arrive in pieces of every size: content and MD5 against the source
// and Python's hashlib, and what damaged, cut or oversized archives give.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "Common/Crypto/CMD5Deferred.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/ZIP/CStreamingUnzip.h"
#include "support/PythonZip.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"

namespace {

using Fault = CStreamingUnzip::Fault;

// Some text, then random bytes: every method has both to pack.
std::string Content() {
    std::string bytes;
    for (int line = 0; bytes.size() < 50000; ++line)
        bytes += "line " + std::to_string(line) + " of a file that packs well\n";
    return bytes + RandomBytes(20000, 3);
}

struct Outcome {
    bool Fed = true;
    bool Finished = false;
    Fault Failure = Fault::None;
    std::string Digest;
    std::string PiecesDigest;  // of the archive's bytes fed, hashed beside Digest
};

std::string Md5Of(const std::string& Bytes) {
    char digest[33];
    CMD5Generator().Generate(Bytes, digest);
    return digest;
}

// Archive fed in pieces whose sizes repeat Pieces into Target; the content's
// size announced apart from it where Expected is not negative.
Outcome UnpackInPieces(const std::string& Archive, const std::vector<std::size_t>& Pieces,
                       const std::string& Target, unsigned long long Limit = ~0ULL,
                       long long Expected = -1) {
    const int fd = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // As a download does: the content's MD5 is taken while the next piece's
    // is, side by side.
    CMD5Deferred md5;
    CMD5Generator pieces;
    CStreamingUnzip unzip(fd, Limit, &md5);
    if (Expected >= 0) unzip.ExpectSize(static_cast<unsigned long long>(Expected));
    Outcome out;
    for (std::size_t at = 0, i = 0; at < Archive.size() && out.Fed; ++i) {
        const std::size_t n = std::min(Pieces[i % Pieces.size()], Archive.size() - at);
        const auto* piece = reinterpret_cast<const std::uint8_t*>(Archive.data() + at);
        md5.HashBeside(pieces, piece, n);
        out.Fed = unzip.Feed(piece, n);
        at += n;
    }
    out.Finished = out.Fed && unzip.Finish();
    out.Failure = unzip.Failure();
    ::close(fd);
    out.Digest = md5.Result().ToUtf8();
    pieces.Final();
    out.PiecesDigest = pieces.GenerateResult().ToUtf8();
    return out;
}

Outcome Unpack(const std::string& Archive, std::size_t Piece, const std::string& Target,
               unsigned long long Limit = ~0ULL, long long Expected = -1) {
    return UnpackInPieces(Archive, {Piece}, Target, Limit, Expected);
}

// Every archive of the cases, made by Python once for the whole program.
class StreamingUnzipTest : public ::testing::Test {
protected:
    struct Made {
        const char* Method;
        PythonZip::Layout How;
    };
    static constexpr Made Archives[] = {
        {"stored", PythonZip::Layout::Plain},      {"deflated", PythonZip::Layout::Plain},
        {"bzip2", PythonZip::Layout::Plain},       {"lzma", PythonZip::Layout::Plain},
        {"deflated", PythonZip::Layout::Zip64},    {"stored", PythonZip::Layout::Zip64},
        {"deflated", PythonZip::Layout::Streamed}, {"lzma", PythonZip::Layout::Streamed},
        {"stored", PythonZip::Layout::Streamed},
    };
    static constexpr std::size_t StoredStreamed = 8;
    static void SetUpTestSuite() {
        Dir = new TempDir;
        Dir->WriteFile("source", Content());
        std::vector<PythonZip::Archive> archives;
        for (std::size_t i = 0; i < std::size(Archives); ++i)
            archives.push_back({Dir->Path() + "/source", Path(i), Archives[i].Method,
                                Archives[i].How});
        Packed = PythonZip::Pack(archives);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::string Path(std::size_t i) { return Dir->Path() + "/" + std::to_string(i) + ".zip"; }
    static std::string Out() { return Dir->Path() + "/out"; }
    // hashlib's MD5 text of the source.
    static std::string SourceMd5() { return ReadPath(Path(0) + ".md5"); }

    static inline TempDir* Dir = nullptr;
    static inline bool Packed = false;
};

TEST_F(StreamingUnzipTest, EveryMethodAndLayoutInPiecesOfAnySize) {
    ASSERT_TRUE(Packed);
    ASSERT_EQ(SourceMd5().size(), 32u);
    for (std::size_t i = 0; i < std::size(Archives); ++i) {
        const std::string archive = ReadPath(Path(i));
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{63999}}) {
            SCOPED_TRACE(std::string(Archives[i].Method) + " layout " +
                         std::to_string(static_cast<int>(Archives[i].How)) + " pieces of " +
                         std::to_string(piece));
            const Outcome out = Unpack(archive, piece, Out(), ~0ULL,
                                       static_cast<long long>(Content().size()));
            EXPECT_TRUE(out.Finished);
            EXPECT_EQ(out.Failure, Fault::None);
            EXPECT_EQ(out.Digest, SourceMd5());
            EXPECT_TRUE(ReadPath(Out()) == Content());
        }
    }
}

TEST_F(StreamingUnzipTest, DamagedCutAndOversizedArchivesFail) {
    ASSERT_TRUE(Packed);
    const std::string deflated = ReadPath(Path(1));
    const std::string lzma = ReadPath(Path(3));
    std::string flipped = deflated;
    for (std::size_t i = 100; i < 400; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    // Not a zip at all: refused at the first bytes.
    Outcome o = Unpack(RandomBytes(5000, 9), 4093, Out());
    EXPECT_FALSE(o.Fed);
    EXPECT_EQ(o.Failure, Fault::Damaged);
    // Cut short: never complete.
    for (const std::string* archive : {&deflated, &lzma}) {
        o = Unpack(archive->substr(0, archive->size() / 2), 4093, Out());
        EXPECT_FALSE(o.Finished);
    }
    // Damaged data: refused, or at least never the file's content.
    o = Unpack(flipped, 4093, Out());
    EXPECT_FALSE(o.Finished && o.Digest == SourceMd5());
    // More than the limit: stopped before it is all written.
    o = Unpack(deflated, 4093, Out(), 1000);
    EXPECT_FALSE(o.Fed);
    EXPECT_EQ(o.Failure, Fault::OverLimit);
}

// A stored entry whose sizes follow its data ends only where a size known
// apart from the archive says; its data descriptor must agree with that
// size and the content.
TEST_F(StreamingUnzipTest, AStoredEntryWithADescriptorNeedsItsSize) {
    ASSERT_TRUE(Packed);
    const std::string archive = ReadPath(Path(StoredStreamed));
    const long long size = static_cast<long long>(Content().size());
    Outcome o = Unpack(archive, 4093, Out());
    EXPECT_FALSE(o.Fed);
    EXPECT_EQ(o.Failure, Fault::Unsupported);
    for (const long long wrong : {size - 1, size + 1, size - 16}) {
        o = Unpack(archive, 4093, Out(), ~0ULL, wrong);
        EXPECT_FALSE(o.Finished) << wrong;
    }
    // The right size, with the content's bytes changed: the CRC-32 says so.
    std::string changed = archive;
    changed[archive.size() / 2] = static_cast<char>(changed[archive.size() / 2] ^ 1);
    o = Unpack(changed, 4093, Out(), ~0ULL, size);
    EXPECT_FALSE(o.Finished);
    EXPECT_EQ(o.Failure, Fault::Damaged);
}

// An LZMA entry whose header names a dictionary of almost 4 GiB (a careless
// or hostile packer; the content is 70 KB) unpacks within a 512 MiB address
// space: the decoder gets a dictionary no larger than the content may be.
// Run in a child with that limit; the sanitizers' own reservations need
// more address space than that, so they skip it.
TEST_F(StreamingUnzipTest, AnLzmaHeaderCannotAskForGigabytes) {
#ifdef ZELVANE_UNDER_SANITIZER
    GTEST_SKIP() << "address space limit under a sanitizer";
#endif
    ASSERT_TRUE(Packed);
    std::string archive = ReadPath(Path(3));
    // Local header (30 bytes, name, extra), then the LZMA prefix: version
    // (2), length of the properties (2), then lc/lp/pb (1) and the
    // dictionary's size (4, little endian).
    const std::size_t data = 30 + static_cast<unsigned char>(archive[26]) +
                             256 * static_cast<unsigned char>(archive[27]) +
                             static_cast<unsigned char>(archive[28]) +
                             256 * static_cast<unsigned char>(archive[29]);
    ASSERT_EQ(archive[data + 2], 5);
    for (std::size_t i = 0; i < 4; ++i) archive[data + 5 + i] = static_cast<char>(i == 0 ? 0xF0 : 0xFF);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit space{512u << 20, 512u << 20};
        ::setrlimit(RLIMIT_AS, &space);
        const Outcome o = Unpack(archive, 4093, Out(), Content().size());
        ::_exit(o.Finished && o.Digest == SourceMd5() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Raw deflate streams made by Python's zlib (wbits -15, as zipfile writes
// them) from one source, at level 0 (stored blocks), 1, 6 and 9, and one
// made against the source's first 32 KiB as a preset dictionary: its
// matches reach back before the stream's start, which no zip entry may do.
// Each is wrapped here in a local header of its own.
class InflateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TempDir;
        Dir->WriteFile("source", Source());
        Dir->WriteFile("make.py",
                       "import hashlib, sys, zlib\n"
                       "folder = sys.argv[1]\n"
                       "data = open(folder + '/source', 'rb').read()\n"
                       "open(folder + '/source.md5', 'w').write(hashlib.md5(data).hexdigest())\n"
                       "def write(name, level, **more):\n"
                       "    c = zlib.compressobj(level, zlib.DEFLATED, -15, **more)\n"
                       "    open(folder + '/' + name, 'wb').write(c.compress(data) + c.flush())\n"
                       "for level in (0, 1, 6, 9): write(str(level), level)\n"
                       "write('dictionary', 6, zdict=data[:32768])\n");
        Made = std::system(("python3 -I -S '" + Dir->Path() + "/make.py' '" + Dir->Path() + "'")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }

    // Text, random bytes, the same bytes again 32,000 bytes later (near
    // the farthest a match may reach) and a long run: more than the
    // reader's 256 KiB output piece, so matches reach across pieces.
    static std::string Source() {
        std::string bytes;
        for (int line = 0; bytes.size() < 200000; ++line)
            bytes += "line " + std::to_string(line) + " of a deflated download\n";
        const std::string random = RandomBytes(30000, 5);
        return bytes + random + std::string(2000, 'x') + random + std::string(60000, 'a');
    }
    static std::string Stream(const char* Name) { return Dir->ReadFile(Name); }
    static std::string Out() { return Dir->Path() + "/out"; }

    // A local header (method 8, no name) before Deflated: with the sizes in
    // it, or with them left to a data descriptor, here only bytes the reader
    // must leave alone after the stream's end.
    static std::string Entry(const std::string& Deflated, std::size_t Size, bool Descriptor) {
        std::string header(30, '\0');
        const auto put = [&header](std::size_t at, std::size_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<char>(value >> 8 * i);
        };
        put(0, 0x04034b50, 4);
        put(4, 20, 2);
        put(6, Descriptor ? 0x0008 : 0, 2);
        put(8, 8, 2);
        if (!Descriptor) {
            put(18, Deflated.size(), 4);
            put(22, Size, 4);
        }
        return header + Deflated + (Descriptor ? RandomBytes(100, 8) : "");
    }

    static inline TempDir* Dir = nullptr;
    static inline bool Made = false;
};

TEST_F(InflateTest, StreamsOfEveryLevelInPiecesOfEverySize) {
    ASSERT_TRUE(Made);
    const std::string source = Source();
    const std::string md5 = Dir->ReadFile("source.md5");
    ASSERT_EQ(md5.size(), 32u);
    for (const char* level : {"0", "1", "6", "9"}) {
        for (const bool descriptor : {false, true}) {
            const std::string archive = Entry(Stream(level), source.size(), descriptor);
            // Sizes that cut headers, symbols and blocks anywhere; the
            // wire's chunk; the whole archive at once; and every byte alone,
            // a call each, for the coded streams in one layout.
            std::vector<std::vector<std::size_t>> patterns = {
                {3, 7, 250, 4093, 65537}, {64000}, {archive.size()}};
            if (std::string(level) != "0" && !descriptor) patterns.push_back({1});
            for (const std::vector<std::size_t>& pieces : patterns) {
                SCOPED_TRACE(std::string("level ") + level + (descriptor ? " descriptor" : "") +
                             " pieces of " + std::to_string(pieces.front()));
                const Outcome out = UnpackInPieces(archive, pieces, Out());
                EXPECT_TRUE(out.Finished);
                EXPECT_EQ(out.Failure, Fault::None);
                EXPECT_EQ(out.Digest, md5);
                EXPECT_EQ(out.PiecesDigest, Md5Of(archive));
                EXPECT_TRUE(ReadPath(Out()) == source);
            }
        }
    }
}

TEST_F(InflateTest, DamagedAndCutStreamsAreRefused) {
    ASSERT_TRUE(Made);
    const std::size_t size = Source().size();
    const std::string level6 = Stream("6");
    const std::string stored = Stream("0");
    std::string reserved = level6;
    reserved[0] = 0x07;  // the last block, of type 3 (reserved)
    std::string lengths = stored;
    lengths[3] = static_cast<char>(lengths[3] ^ 1);  // the first block's NLEN
    const struct {
        const char* Name;
        std::string Archive;
    } cases[] = {
        {"cut in the middle", Entry(level6, size, false).substr(0, 30 + level6.size() / 2)},
        {"cut by its last byte", Entry(level6.substr(0, level6.size() - 1), size, false)},
        {"cut inside a stored block", Entry(stored.substr(0, 70000), size, false)},
        {"cut, its end unknown", Entry(level6, size, true).substr(0, 30 + level6.size() - 1)},
        {"a block of the reserved type", Entry(reserved, size, false)},
        {"a stored block whose lengths disagree", Entry(lengths, size, false)},
        {"matches before the start", Entry(Stream("dictionary"), size, false)},
        {"shorter than its header says", Entry(level6, size + 1, false)},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{7}, std::size_t{4093}, c.Archive.size()}) {
            SCOPED_TRACE(std::string(c.Name) + " pieces of " + std::to_string(piece));
            const Outcome out = Unpack(c.Archive, piece, Out());
            EXPECT_FALSE(out.Finished);
            EXPECT_EQ(out.Failure, Fault::Damaged);
        }
    }
}

// The limit holds to the byte, and a write that fails stops the reading
// and says so.
TEST_F(InflateTest, TheLimitAndAFailedWrite) {
    ASSERT_TRUE(Made);
    const std::size_t size = Source().size();
    const std::string archive = Entry(Stream("6"), size, false);
    const struct {
        const char* Name;
        std::string Target;
        unsigned long long Limit;
        Fault Failure;
    } cases[] = {
        {"exactly the limit", Out(), size, Fault::None},
        {"one byte over the limit", Out(), size - 1, Fault::OverLimit},
        {"a write that fails", Dir->Path() + "/missing/out", size, Fault::WriteFailed},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{4093}, archive.size()}) {
            SCOPED_TRACE(std::string(c.Name) + " pieces of " + std::to_string(piece));
            const Outcome out = Unpack(archive, piece, c.Target, c.Limit);
            EXPECT_EQ(out.Finished, c.Failure == Fault::None);
            EXPECT_EQ(out.Failure, c.Failure);
        }
    }
}

}  // namespace
