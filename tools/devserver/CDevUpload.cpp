/*
 * Receives one file into a randomly named work file and moves it into the project once it proves
 * complete. Open must succeed first; then either AddChunk is called per data frame and End after
 * the last, or ReceiveEncrypted takes the whole archive at once. Both routes pass their bytes
 * through Take, which writes them directly or feeds the unpacker. Finish compares size and digest
 * with the announcement before Install touches the project. Fd, Received and Complete record how
 * far the upload has come, and the destructor cleans up by them.
 */
#include "tools/devserver/CDevUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "Common/CSecureRandom.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/Client/CScanName.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CTempFolder.h"
#include "Common_Linux/ZIP/CStreamingUnzip.h"
#include "Common_Linux/ZIP/CUploadPacker.h"

namespace {

// Headers and deflate's worst case on top of the file's own size.
constexpr unsigned long long ArchiveSlack = 1 << 20;
constexpr std::size_t Piece = 256 * 1024;  // a quick upload's archive is read in these

// Eight random bytes become 16 hex digits, high half first: 0x3f gives "3f".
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
    SessionAes.SetBinKey(reinterpret_cast<const char*>(SessionKey));
}

CDevUpload::~CDevUpload() {
    // The unpacker was given Fd, so it goes before the descriptor is closed.
    Unzip.reset();
    if (Fd >= 0) ::close(Fd);
    if (!Received.empty()) ::unlink(Received.c_str());
}

bool CDevUpload::TravelsPlain() const {
    return Announced.Size > CUploadPacker::LargestPackedFile;
}

bool CDevUpload::Open() {
    std::error_code error;
    std::filesystem::create_directories(WorkFolder, error);
    ::chmod(WorkFolder.c_str(), 0700);
    Received = WorkFolder + "/" + RandomName() + ".dat";
    Fd = CTempFolder::CreateFile(Received);
    if (Fd < 0) {
        // An empty name keeps the destructor from unlinking a file that this object did not
        // create.
        Received.clear();
        return false;
    }
    if (!TravelsPlain()) {
        const auto size = static_cast<unsigned long long>(Announced.Size);
        // The unpacker writes to Fd and updates Digest itself, so the digest covers the unpacked
        // content, not the archive.
        Unzip = std::make_unique<CStreamingUnzip>(Fd, size, &Digest);
        Unzip->ExpectSize(size);
    }
    return true;
}

CDevUpload::CChunk CDevUpload::AddChunk(const std::uint8_t* Frame, std::size_t Length) {
    if (Fd < 0 || Complete) return CChunk::Refused;
    const long n = CUploadPayload::ReadDataFrame(SessionAes, Frame, Length, Plain, &Digest);
    // A damaged frame leaves Total and the work file as they were, so the same chunk can be sent
    // again.
    if (n < 0) return CChunk::Again;
    Total += static_cast<unsigned long long>(n);
    // For an announced size of 1000, a packed upload may bring 1000 + 1048576 = 1049576 bytes, a
    // plain one exactly 1000.
    const unsigned long long limit =
        static_cast<unsigned long long>(Announced.Size) + (TravelsPlain() ? 0 : ArchiveSlack);
    if (Total > limit || !Take(Plain, static_cast<std::size_t>(n))) return CChunk::Refused;
    return CChunk::Written;
}

// Written as it is, or unpacked. An archive that cannot be unpacked is
// taken to its end all the same: only Finish fails for it.
bool CDevUpload::Take(const std::uint8_t* Data, std::size_t Length) {
    if (!Unzip) {
        if (!CAtomicFile::WriteAll(Fd, Data, Length)) return false;
        Digest.Update(Data, static_cast<unsigned int>(Length));
        return true;
    }
    // After a failure further data is dropped but reported as taken, so the sender carries on to
    // its end frame.
    if (Unzip->Failure() != CStreamingUnzip::Fault::None) return true;
    // Only a failed write counts as an error here; a damaged archive still yields true.
    return Unzip->Feed(Data, Length) ||
           Unzip->Failure() != CStreamingUnzip::Fault::WriteFailed;
}

bool CDevUpload::ReceiveEncrypted(const std::string& Source, const std::uint8_t ExchangeKey[16]) {
    if (Fd < 0 || Complete) return false;
    const std::string packed = WorkFolder + "/" + RandomName() + ".zip";
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(ExchangeKey));
    bool taken = aes.DecryptFile(CString::FromUtf8(Source), CString::FromUtf8(packed));
    const int in = taken ? ::open(packed.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    std::vector<std::uint8_t> piece(Piece);
    // A failed decryption and a failed open both leave the descriptor at -1, so this one test
    // covers both.
    taken = in >= 0;
    while (taken) {
        const ssize_t n = ::read(in, piece.data(), piece.size());
        if (n <= 0) {
            // Zero is the end of the file and a success; a negative result is a read error.
            taken = n == 0;
            break;
        }
        Total += static_cast<unsigned long long>(n);
        taken = Take(piece.data(), static_cast<std::size_t>(n));
    }
    if (in >= 0) ::close(in);
    ::unlink(packed.c_str());
    // Takes the place of End: Finish goes ahead only if the whole archive was read and taken.
    Complete = taken;
    return taken;
}

bool CDevUpload::Finish() {
    if (Fd < 0 || !Complete) return false;
    const auto size = static_cast<unsigned long long>(Announced.Size);
    // For an archive the unpacked size must match the announcement, since Total counts packed
    // bytes; for a plain file Total is the size itself.
    const bool whole = Unzip ? Unzip->Finish() && Unzip->Written() == size : Total == size;
    Unzip.reset();
    // The result of close counts, because a write error may be reported only then.
    const bool closed = ::close(Fd) == 0;
    // Keeps the destructor from closing the descriptor again and makes a second Finish return
    // false.
    Fd = -1;
    // Received keeps its name on this path, so the destructor removes the work file.
    if (!whole || !closed) return false;
    // The digest is compared first; on a mismatch Install is not called and the project's copy
    // stays untouched.
    const bool installed = Digest.Result().ToUtf8() == Announced.Digest && Install();
    ::unlink(Received.c_str());  // still there when it was copied or refused
    Received.clear();
    return installed;
}

bool CDevUpload::Install() {
    // The root folder is the project folder itself, so there is no subfolder to create.
    if (Announced.Folder.ToUtf8() != CScanName::RootFolder) {
        std::error_code error;
        std::filesystem::create_directories(
            CScanName::JoinedPath(ProjectFolder, Announced.Folder.ToUtf8()), error);
    }
    CProjectTarget target;
    return target.Open(ProjectFolder, Announced.Folder, Announced.File) &&
           target.Install(Received, ::geteuid(), ::getegid(), Announced.WriteTime);
}
