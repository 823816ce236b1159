// Packing a file for an upload: one read gives both the MD5 text and a
// standard archive (checked with the system's unzip and md5sum, and with
// Python's zipfile, zlib and hashlib), random data is stored and text
// deflated about as small as zlib's fastest level makes it, and a source
// that is no regular file or cannot be read leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "Common_Linux/ZIP/CUploadPacker.h"
#include "support/ShellOutput.h"
#include "support/TempDir.h"

namespace {

std::string Md5Sum(const std::string& Path) {
    return ShellOutput("md5sum '" + Path + "'").substr(0, 32);
}

// Packs what Path opens to (without waiting for a writer of a pipe).
CUploadPacker::CResult PackPath(const std::string& Path, const std::string& Target,
                                CString& Hash, long long& Size) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CUploadPacker::CResult::Failed;
    const CUploadPacker::CResult result = CUploadPacker::Pack(fd, Target, Hash, Size);
    ::close(fd);
    return result;
}

TEST(CUploadPacker, PacksStandardArchivesAndHashesTheSameRead) {
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Method;  // as zipinfo shows it
    };
    std::mt19937 generator(7);
    std::string random(300000, '\0');
    for (char& c : random) c = static_cast<char>(generator());
    std::string text;
    while (text.size() < 300000) text += "Zeile " + std::to_string(text.size()) + " text text\n";
    // Several pieces deflated on their own and joined into one stream.
    std::string longText;
    while (longText.size() < 3600000)
        longText += "line " + std::to_string(generator() % 5000) + " of a longer text\n";
    const std::vector<Case> cases = {
        {"random", random, "stor"},
        {"text", text, "def"},
        {"text of several pieces", longText, "def"},
        {"one byte", "x", "def"},
        {"empty", "", nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        dir.WriteFile("source", c.Bytes);
        const std::string packed = dir.Path() + "/packed.zip";
        CString hash;
        long long size = -1;
        ASSERT_EQ(PackPath(dir.Path() + "/source", packed, hash, size),
                  CUploadPacker::CResult::Packed);
        EXPECT_EQ(size, static_cast<long long>(c.Bytes.size()));
        EXPECT_EQ(hash.ToUtf8(), Md5Sum(dir.Path() + "/source"));
        EXPECT_EQ(ShellOutput("unzip -Z1 '" + packed + "'"), "transfer.dat\n");
        EXPECT_NE(ShellOutput("unzip -tq '" + packed + "'").find("No errors"),
                  std::string::npos);
        EXPECT_EQ(ShellOutput("unzip -p '" + packed + "' transfer.dat"), c.Bytes);
        if (c.Method) {
            EXPECT_NE(ShellOutput("zipinfo '" + packed + "'").find(c.Method), std::string::npos);
        }
        if (c.Bytes == random) {
            EXPECT_GT(std::filesystem::file_size(packed), c.Bytes.size());
        }
        if (c.Bytes == text || c.Bytes == longText) {
            EXPECT_LT(std::filesystem::file_size(packed), c.Bytes.size() / 4);
        }
        std::filesystem::remove(packed);
    }
}

// Python reads the archive on its own: one entry "transfer.dat" whose
// content, CRC-32 (zipfile checks it on reading; zlib computes it again)
// and MD5 are the source's; the deflated size is held against zlib's
// fastest level on the same bytes. Prints "ok" or what differs.
std::string PythonCheck(const std::string& Packed, const std::string& Source,
                        const std::string& Hash) {
    const char* script = R"(
import hashlib, sys, zipfile, zlib
packed, source, digest = sys.argv[1:4]
data = open(source, 'rb').read()
with zipfile.ZipFile(packed) as archive:
    entries = archive.infolist()
    assert [e.filename for e in entries] == ['transfer.dat'], entries
    assert archive.testzip() is None, 'CRC'
    content = archive.read('transfer.dat')
entry = entries[0]
assert content == data, 'content'
assert entry.CRC == zlib.crc32(data), 'CRC field'
assert entry.file_size == len(data), 'size field'
assert hashlib.md5(data).hexdigest() == digest, 'MD5 text'
if entry.compress_type == zipfile.ZIP_DEFLATED and len(data) > 65536:
    fast = zlib.compressobj(1, zlib.DEFLATED, -15)
    reference = len(fast.compress(data) + fast.flush())
    assert entry.compress_size <= reference * 1.05 + 64, (entry.compress_size, reference)
print('ok')
)";
    return ShellOutput("python3 -c \"$(cat <<'PY'\n" + std::string(script) + "\nPY\n)\" '" +
                 Packed + "' '" + Source + "' '" + Hash + "' 2>&1");
}

TEST(CUploadPacker, ArchivesReadByPythonWithTheSourcesCrcAndDigest) {
    std::mt19937 generator(11);
    std::string text;
    while (text.size() < 2500000)
        text += "the server keeps folder " + std::to_string(generator() % 9000) + " equal\n";
    // Deflated (its start is text), with incompressible pieces after it.
    std::string mixed = text.substr(0, 1500000);
    while (mixed.size() < 4000000) mixed += static_cast<char>(generator());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text of three pieces", text},
        {"text, then random bytes", mixed},
        {"a piece and one byte", text.substr(0, (1 << 20) + 1)},
        {"one byte", "x"},
        {"empty", ""},
    };
    TempDir dir;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        dir.WriteFile("source", bytes);
        const std::string packed = dir.Path() + "/packed.zip";
        CString hash;
        long long size = -1;
        ASSERT_EQ(PackPath(dir.Path() + "/source", packed, hash, size),
                  CUploadPacker::CResult::Packed);
        EXPECT_EQ(PythonCheck(packed, dir.Path() + "/source", hash.ToUtf8()), "ok\n");
        EXPECT_NE(ShellOutput("unzip -tq '" + packed + "'").find("No errors"),
                  std::string::npos);
        std::filesystem::remove(packed);
    }
}

// A source that fails to read after the archive was begun (here a
// descriptor open for writing only) leaves no archive behind.
TEST(CUploadPacker, ReadErrorsLeaveNothing) {
    std::string text;
    while (text.size() < 100000) text += "a line of text\n";
    std::mt19937 generator(3);
    std::string random(100000, '\0');
    for (char& c : random) c = static_cast<char>(generator());
    TempDir dir;
    for (const std::string* bytes : {&text, &random}) {
        dir.WriteFile("source", *bytes);
        const std::string packed = dir.Path() + "/packed.zip";
        const int fd = ::open((dir.Path() + "/source").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CString hash = L"unchanged";
        long long size = -1;
        EXPECT_EQ(CUploadPacker::Pack(fd, packed, hash, size), CUploadPacker::CResult::Failed);
        ::close(fd);
        EXPECT_TRUE(hash == L"unchanged");
        EXPECT_FALSE(std::filesystem::exists(packed));
    }
}

TEST(CUploadPacker, SourcesThatAreNoRegularFileLeaveNothing) {
    TempDir dir;
    const std::string packed = dir.Path() + "/packed.zip";
    CString hash = L"unchanged";
    long long size = -1;
    std::filesystem::create_directory(dir.Path() + "/folder");
    ASSERT_EQ(::mkfifo((dir.Path() + "/pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PackPath(dir.Path() + "/" + name, packed, hash, size),
                  CUploadPacker::CResult::Failed);
    }
    EXPECT_TRUE(hash == L"unchanged");
    EXPECT_FALSE(std::filesystem::exists(packed));
}

}  // namespace
