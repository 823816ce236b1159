// Zip archives: what is packed comes out again, entry names never become
// paths, and extraction stops at its limit or at damaged data.
#include "Common_Linux/ZIP/CZip.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Common/Crypto/CMD5Generator.h"
#include "support/TempDir.h"

namespace {

// The fixed seed gives the same bytes on each run. Such noise hardly compresses, which is why the
// round trip expects it to be stored.
std::string RandomBytes(std::size_t Size) {
    std::mt19937 generator(3);
    std::string bytes(Size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

CString At(const TempDir& Dir, const std::string& Name) {
    return CString::FromUtf8(Dir.Path() + "/" + Name);
}

// The steps depend on each other, and && stops at the first failure: no file is added unless the
// archive was created, and none is reported packed unless closing worked.
bool Pack(const TempDir& Dir, const std::string& Archive, const std::string& Entry,
          const std::string& File) {
    CZip zip;
    return zip.CreateZipArchive(At(Dir, Archive)) &&
           zip.AddFile(CString::FromUtf8(Entry), At(Dir, File)) && zip.CloseArchive();
}

// Name and compression method of the archive's first entry.
void FirstEntry(const TempDir& Dir, const std::string& Archive, std::string& Name,
                int& Method) {
    int error = 0;
    zip_t* archive = zip_open((Dir.Path() + "/" + Archive).c_str(), ZIP_RDONLY, &error);
    // A fatal assertion leaves only this function, not the calling test, and needs a void return
    // type. That is why the results come back through references.
    ASSERT_NE(archive, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
    // The name belongs to the open archive, so it is copied before zip_discard frees it.
    Name = st.name;
    Method = st.comp_method;
    zip_discard(archive);
}

TEST(CZip, RoundTripStoresRandomDataAndDeflatesText) {
    struct Case {
        const char* Name;
        std::string Bytes;
        int Method;
    };
    const Case cases[] = {
        {"random", RandomBytes(300000), ZIP_CM_STORE},
        {"text", std::string(300000, 'a') + "end", ZIP_CM_DEFLATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        dir.WriteFile("in", c.Bytes);
        ASSERT_TRUE(Pack(dir, "a.zip", "/transfer.dat", "in"));
        std::string name;
        int method = -1;
        FirstEntry(dir, "a.zip", name, method);
        EXPECT_EQ(name, "transfer.dat");  // the leading slash is dropped
        EXPECT_EQ(method, c.Method);
        // Fed during extraction, then compared with a hash of the source file, so the digest must
        // cover the unpacked content and not the packed bytes.
        CMD5Generator digest;
        EXPECT_EQ(CZip::ExtractFirstEntry(At(dir, "a.zip"), At(dir, "out"), CZip::NoLimit, &digest),
                  static_cast<long long>(c.Bytes.size()));
        EXPECT_EQ(dir.ReadFile("out"), c.Bytes);
        EXPECT_EQ(digest.GenerateResult(), CMD5Generator().GenerateFileHash(At(dir, "in")));
    }
}

TEST(CZip, AnEmptyEntryGivesAnEmptyFileAndFalse) {
    TempDir dir;
    dir.WriteFile("in", "");
    ASSERT_TRUE(Pack(dir, "a.zip", "e", "in"));
    // False doesn't mean that no file was written: the output exists and is empty.
    // ExtractFirstEntry tells the cases apart, with 0 for an empty entry and -1 for a failure.
    EXPECT_FALSE(CZip().UnzipSingleFile(At(dir, "a.zip"), At(dir, "out")));
    EXPECT_EQ(dir.ReadFile("out"), "");
    EXPECT_EQ(CZip::ExtractFirstEntry(At(dir, "a.zip"), At(dir, "out"), CZip::NoLimit, nullptr), 0);
}

TEST(CZip, TheEntryNameIsNeverAPath) {
    TempDir dir;
    dir.WriteFile("in", "payload");
    ASSERT_TRUE(Pack(dir, "a.zip", "../../escaped", "in"));
    EXPECT_TRUE(CZip().UnzipSingleFile(At(dir, "a.zip"), At(dir, "out")));
    EXPECT_EQ(dir.ReadFile("out"), "payload");
    // The full listing shows that the content went to the given target and that no file named
    // after the entry appeared beside it.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.zip", "in", "out"}));
}

TEST(CZip, ExtractionRefusesWhatItCannotTrust) {
    TempDir dir;
    // One byte more than the limit of 99999 used below, so the smallest possible excess is already
    // refused.
    dir.WriteFile("in", std::string(100000, 'q'));
    ASSERT_TRUE(Pack(dir, "a.zip", "x", "in"));
    // Beyond the limit: stopped, nothing left.
    EXPECT_EQ(CZip::ExtractFirstEntry(At(dir, "a.zip"), At(dir, "out"), 99999, nullptr),
              CZip::OverLimit);
    struct stat st {};
    // stat must fail: the part written before the limit was reached has been removed.
    EXPECT_NE(::stat((dir.Path() + "/out").c_str(), &st), 0);
    // Damaged data: the checksum of the entry does not match.
    dir.WriteFile("raw", RandomBytes(5000));
    ASSERT_TRUE(Pack(dir, "b.zip", "x", "raw"));
    std::string bytes = dir.ReadFile("b.zip");
    // Byte 100 lies behind the 30-byte local header and the one-letter name, so the flip hits the
    // entry's data and leaves the archive's structure readable.
    bytes[100] ^= 0x5A;
    dir.WriteFile("b.zip", bytes);
    EXPECT_EQ(CZip::ExtractFirstEntry(At(dir, "b.zip"), At(dir, "out"), CZip::NoLimit, nullptr), -1);
    // Not an archive at all.
    EXPECT_EQ(CZip::ExtractFirstEntry(At(dir, "in"), At(dir, "out"), CZip::NoLimit, nullptr), -1);
    // A link in the target's place is replaced, not followed.
    dir.WriteFile("victim", "keep");
    ASSERT_EQ(::symlink((dir.Path() + "/victim").c_str(), (dir.Path() + "/link").c_str()), 0);
    EXPECT_TRUE(CZip().UnzipSingleFile(At(dir, "a.zip"), At(dir, "link")));
    EXPECT_EQ(dir.ReadFile("victim"), "keep");
}

TEST(CZip, AddFileNeedsAnOpenArchiveAndAFile) {
    TempDir dir;
    dir.WriteFile("in", "x");
    CZip zip;
    EXPECT_FALSE(zip.AddFile(L"x", At(dir, "in")));
    ASSERT_TRUE(zip.CreateZipArchive(At(dir, "a.zip")));
    EXPECT_FALSE(zip.AddFile(L"x", At(dir, "missing")));
    EXPECT_FALSE(zip.AddFile(L"x", CString::FromUtf8(dir.Path())));
    // The refused files leave the archive without entries, and closing it still succeeds.
    EXPECT_TRUE(zip.CloseArchive());
    EXPECT_TRUE(zip.CloseArchive());  // nothing open: nothing to do
}

}  // namespace
