// The first entry of archives written by Python's zipfile, unpacked while
// they arrive in pieces of every size: content and MD5 against the source
// and Python's hashlib, and what damaged, cut or oversized archives give.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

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
};

// Archive fed in pieces of Piece bytes into Target; the content's size
// announced apart from it where Expected is not negative.
Outcome Unpack(const std::string& Archive, std::size_t Piece, const std::string& Target,
               unsigned long long Limit = ~0ULL, long long Expected = -1) {
    const int fd = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CMD5Generator md5;
    CStreamingUnzip unzip(fd, Limit, &md5);
    if (Expected >= 0) unzip.ExpectSize(static_cast<unsigned long long>(Expected));
    Outcome out;
    for (std::size_t at = 0; at < Archive.size() && out.Fed; at += Piece) {
        const std::size_t n = std::min(Piece, Archive.size() - at);
        out.Fed = unzip.Feed(reinterpret_cast<const std::uint8_t*>(Archive.data() + at), n);
    }
    out.Finished = out.Fed && unzip.Finish();
    out.Failure = unzip.Failure();
    ::close(fd);
    md5.Final();
    out.Digest = md5.GenerateResult().ToUtf8();
    return out;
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

}  // namespace
