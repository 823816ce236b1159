// The dev server's archives both ways, judged by Python's zipfile and
// hashlib rather than by our own zip and MD5 code.
//
// Downloads: the archive as the client receives it (the data answers
// decrypted and joined) holds the source's content with a CRC-32 that holds
// and the announced digest: random data stored, text deflated, everything
// stored under the "Store" setting; a file that changes while it is packed
// is still answered with an archive and digest of its content, one that has
// vanished is never ready.
//
// Uploads: archives of another writer (a data descriptor after stored data,
// LZMA) are unpacked as their frames arrive and installed; a damaged one is
// taken frame by frame as before and then not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/CDownloadPayload.h"
#include "Common/CUploadPayload.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/FileTime.h"
#include "support/PythonZip.h"
#include "support/ShellOutput.h"
#include "support/TempDir.h"
#include "support/TestBytes.h"
#include "tools/devserver/CDevDownload.h"
#include "tools/devserver/CDevUpload.h"

namespace {

constexpr std::uint8_t SessionKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

std::string Text(std::size_t Size) {
    std::string text;
    for (unsigned line = 0; text.size() < Size; ++line)
        text += "line " + std::to_string(line * 7919 % 10007) + " of the project notes\n";
    return text;
}

// Waits until the download is ready or has failed (a generous deadline).
bool WaitReady(const CDevDownload& Download) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Download.IsReady() && !Download.HasFailed() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Download.IsReady();
}

// The archive as the data answers carry it, written to Path; false when an
// answer is missing or damaged.
bool Receive(CDevDownload& Download, const std::string& Path) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    std::ofstream out(Path, std::ios::binary);
    std::vector<std::uint8_t> plain(CDownloadPayload::EncryptedBytes + 1);
    for (;;) {
        const CDevDownload::Frame* frame = nullptr;
        if (!Download.Next(false, frame)) return false;
        if (frame->size() != CDevDownload::FrameBytes) return out.good();
        const long n = CDownloadPayload::ReadDataAnswer(aes, frame->data(), plain.data());
        if (n < 0) return false;
        out.write(reinterpret_cast<const char*>(plain.data()), n);
    }
}

// Python's reading of Archive: "<method> <MD5 of the content>" when it
// holds one entry whose CRC-32 holds and whose content is Source's bytes;
// otherwise what went wrong.
std::string PythonReads(const std::string& Archive, const std::string& Source) {
    const char* script = R"(
import hashlib, sys, zipfile
archive, source = sys.argv[1:3]
with zipfile.ZipFile(archive) as z:
    entries = z.infolist()
    assert len(entries) == 1, entries
    assert z.testzip() is None, 'CRC'
    content = z.read(entries[0])
assert content == open(source, 'rb').read(), 'content'
method = {zipfile.ZIP_STORED: 'stored', zipfile.ZIP_DEFLATED: 'deflated'}
print(method.get(entries[0].compress_type, 'other'), hashlib.md5(content).hexdigest())
)";
    return ShellOutput("python3 -I -S -c \"$(cat <<'PY'\n" + std::string(script) +
                       "\nPY\n)\" '" + Archive + "' '" + Source + "' 2>&1");
}

TEST(DevServerArchives, ArchivesReadByPythonWithTheSourcesContentAndDigest) {
    struct Case {
        const char* Name;
        std::string Bytes;
        bool StoreOnly;
        const char* Method;  // nullptr: either
    };
    const std::vector<Case> cases = {
        {"random bytes", RandomBytes(300000, 5), false, "stored"},
        // Two data answers: the end answer comes after a whole pair.
        {"random bytes of two answers", RandomBytes(127700, 6), false, "stored"},
        {"text of several pieces", Text(3500000), false, "deflated"},
        {"text under the Store setting", Text(300000), true, "stored"},
        {"one byte", "x", false, "deflated"},
        {"empty", "", false, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        dir.WriteFile("notes.txt", c.Bytes);
        const std::string source = dir.Path() + "/notes.txt";
        const std::string archive = dir.Path() + "/received.zip";
        {
            CDevDownload download(source, dir.Path() + "/work", SessionKey, false, c.StoreOnly);
            download.Start();
            ASSERT_TRUE(WaitReady(download));
            ASSERT_TRUE(Receive(download, archive));
            const std::string verdict = PythonReads(archive, source);
            if (c.Method) {
                EXPECT_EQ(verdict, std::string(c.Method) + " " + download.Digest() + "\n");
            } else {
                EXPECT_NE(verdict.find(" " + download.Digest() + "\n"), std::string::npos)
                    << verdict;
            }
        }
        EXPECT_TRUE(Names(dir.Path() + "/work").empty());  // the packed file went with it
    }
}

// Its time changes without pause while it is packed: whether a read of it
// holds or it is packed from a copy at last, the answer is an archive of
// its content with the matching digest, as for any file.
TEST(DevServerArchives, AFileThatChangesWhilePackedIsStillAnswered) {
    TempDir dir;
    const std::string text = Text(6000000);
    dir.WriteFile("log.txt", text);
    const std::string source = dir.Path() + "/log.txt";
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
        for (long second = 1000000000; !stop; ++second) {
            const timespec times[2] = {{second, 0}, {second, 0}};
            ::futimens(fd, times);
        }
    });
    const std::string archive = dir.Path() + "/received.zip";
    {
        CDevDownload download(source, dir.Path() + "/work", SessionKey, false);
        download.Start();
        const bool ready = WaitReady(download);
        stop = true;
        toucher.join();
        ASSERT_TRUE(ready);
        ASSERT_TRUE(Receive(download, archive));
        EXPECT_EQ(PythonReads(archive, source), "deflated " + download.Digest() + "\n");
    }
    ::close(fd);
    EXPECT_TRUE(Names(dir.Path() + "/work").empty());
}

TEST(DevServerArchives, AFileThatVanishedIsNeverReady) {
    TempDir dir;
    dir.WriteFile("gone.txt", Text(2000000));
    CDevDownload download(dir.Path() + "/gone.txt", dir.Path() + "/work", SessionKey, false);
    ::unlink((dir.Path() + "/gone.txt").c_str());
    download.Start();
    EXPECT_FALSE(WaitReady(download));
    const CDevDownload::Frame* frame = nullptr;
    EXPECT_FALSE(download.Next(false, frame));
}

// Sends Archive to Upload in data frames as the client cuts them; false
// when a frame is not taken.
bool SendFrames(CDevUpload& Upload, const std::string& Archive) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
    std::vector<std::uint8_t> chunk(CUploadPayload::ChunkRoom);
    std::vector<std::uint8_t> frame(CUploadPayload::DataFrameLength);
    for (std::size_t at = 0; at < Archive.size(); at += CUploadPayload::ChunkBytes) {
        const std::size_t n = std::min(CUploadPayload::ChunkBytes, Archive.size() - at);
        std::copy_n(Archive.data() + at, n, chunk.begin() + 1);
        const std::size_t length =
            CUploadPayload::BuildDataFrame(aes, chunk.data(), n, frame.data());
        if (Upload.AddChunk(frame.data(), length) != CDevUpload::CChunk::Written) return false;
    }
    Upload.End();
    return true;
}

TEST(DevServerArchives, UploadsAreUnpackedAsTheyArriveAndDamagedOnesNotInstalled) {
    struct Case {
        const char* Name;
        const char* Method;
        PythonZip::Layout How;
        bool Damaged;
    };
    const std::vector<Case> cases = {
        {"stored, sizes after the data", "stored", PythonZip::Layout::Streamed, false},
        {"LZMA", "lzma", PythonZip::Layout::Plain, false},
        {"deflated", "deflated", PythonZip::Layout::Plain, false},
        {"deflated, damaged", "deflated", PythonZip::Layout::Plain, true},
    };
    TempDir dir;
    const std::string text = Text(400000);
    dir.WriteFile("source.txt", text);
    std::vector<PythonZip::Archive> archives;
    for (std::size_t i = 0; i < cases.size(); ++i)
        archives.push_back({dir.Path() + "/source.txt",
                            dir.Path() + "/archive" + std::to_string(i) + ".zip",
                            cases[i].Method, cases[i].How});
    ASSERT_TRUE(PythonZip::Pack(archives));
    const std::string digest = ReadPath(archives[0].Path + ".md5");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        dir.WriteFile("project/notes.txt", "the old notes\n");
        std::string archive = ReadPath(archives[i].Path);
        if (cases[i].Damaged) archive[archive.size() / 2] ^= 0x55;
        CUploadAnnouncement announced;
        announced.Folder = L"RootFolder";
        announced.File = L"notes.txt";
        announced.Digest = digest;
        announced.Size = static_cast<long long>(text.size());
        announced.WriteTime = FileTimes::FromUnixSeconds(1500000000);
        {
            CDevUpload upload(announced, dir.Path() + "/project", dir.Path() + "/uploads",
                              SessionKey);
            ASSERT_TRUE(upload.Open());
            ASSERT_TRUE(SendFrames(upload, archive));
            EXPECT_EQ(upload.Finish(), !cases[i].Damaged);
        }
        EXPECT_EQ(ReadPath(dir.Path() + "/project/notes.txt"),
                  cases[i].Damaged ? "the old notes\n" : text);
        EXPECT_TRUE(Names(dir.Path() + "/uploads").empty());
    }
}

}  // namespace
