#include "tools/devserver/CDevUpload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Common/CUploadPayload.h"
#include "Common/CSecureRandom.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/Client/CScanName.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CUploadPacker.h"
#include "Common_Linux/ZIP/CZip.h"

namespace {

// Headers and deflate's worst case on top of the file's own size.
constexpr unsigned long long ArchiveSlack = 1 << 20;

std::string RandomName() {
    std::uint8_t bytes[8];
    CSecureRandom::Fill(bytes, sizeof bytes);
    static const char* digits = "0123456789abcdef";
    std::string name;
    for (std::uint8_t b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

}  // namespace

CDevUpload::CDevUpload(CUploadAnnouncement Announced, std::string ProjectFolder,
                       std::string WorkFolder, const std::uint8_t SessionKey[16])
    : Announced(std::move(Announced)),
      ProjectFolder(std::move(ProjectFolder)),
      WorkFolder(std::move(WorkFolder)) {
    std::memcpy(Key, SessionKey, sizeof Key);
}

CDevUpload::~CDevUpload() {
    if (Fd >= 0) ::close(Fd);
    if (!Received.empty()) ::unlink(Received.c_str());
}

bool CDevUpload::Open() {
    std::error_code error;
    std::filesystem::create_directories(WorkFolder, error);
    ::chmod(WorkFolder.c_str(), 0700);
    Received = WorkFolder + "/" + RandomName() + ".zip";
    Fd = CTempFolder::CreateFile(Received);
    if (Fd < 0) Received.clear();
    return Fd >= 0;
}

CDevUpload::CChunk CDevUpload::AddChunk(const std::uint8_t* Frame, std::size_t Length) {
    if (Fd < 0 || Complete) return CChunk::Refused;
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Key));
    const long n = CUploadPayload::ReadDataFrame(aes, Frame, Length, Plain);
    if (n < 0) return CChunk::Again;
    const auto p = static_cast<std::size_t>(n) + 1;
    Total += p - 1;
    const unsigned long long limit = static_cast<unsigned long long>(Announced.Size) +
                                     (Announced.Size > CUploadPacker::LargestPackedFile
                                          ? 0
                                          : ArchiveSlack);
    if (Total > limit || !CAtomicFile::WriteAll(Fd, Plain, p - 1)) return CChunk::Refused;
    return CChunk::Written;
}

bool CDevUpload::ReceiveEncrypted(const std::string& Source, const std::uint8_t ExchangeKey[16]) {
    if (Fd < 0 || Complete) return false;
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(ExchangeKey));
    struct stat st {};
    // The decrypted file replaces the empty one Open created.
    if (!aes.DecryptFile(CString::FromUtf8(Source), CString::FromUtf8(Received)) ||
        ::stat(Received.c_str(), &st) != 0)
        return false;
    Total = static_cast<unsigned long long>(st.st_size);
    Complete = true;
    return true;
}

bool CDevUpload::Finish() {
    if (Fd < 0 || !Complete) return false;
    const bool closed = ::close(Fd) == 0;
    Fd = -1;
    const std::string plain = Received + ".dat";
    const bool done = closed && Unpack(plain) && Install(plain);
    ::unlink(plain.c_str());
    return done;
}

// The file as it was announced, at Plain: unpacked (or the received file
// itself above the packing limit), of the announced size and MD5 text.
bool CDevUpload::Unpack(const std::string& Plain) {
    if (Announced.Size > CUploadPacker::LargestPackedFile) {
        if (::rename(Received.c_str(), Plain.c_str()) != 0) return false;
        Received.clear();
        CMD5Generator md5;
        return Total == static_cast<unsigned long long>(Announced.Size) &&
               md5.GenerateFileHash(CString::FromUtf8(Plain)).ToUtf8() == Announced.Digest;
    }
    CMD5Generator md5;
    const long long written =
        CZip::ExtractFirstEntry(CString::FromUtf8(Received), CString::FromUtf8(Plain),
                                static_cast<unsigned long long>(Announced.Size), &md5);
    return written == Announced.Size && md5.GenerateResult().ToUtf8() == Announced.Digest;
}

bool CDevUpload::Install(const std::string& Plain) {
    if (Announced.Folder.ToUtf8() != CScanName::RootFolder) {
        std::error_code error;
        std::filesystem::create_directories(
            CScanName::JoinedPath(ProjectFolder, Announced.Folder.ToUtf8()), error);
    }
    CProjectTarget target;
    return target.Open(ProjectFolder, Announced.Folder, Announced.File) &&
           target.Install(Plain, ::geteuid(), ::getegid(), Announced.WriteTime);
}
