// One upload to the dev server: what the announcement (0x32) named, the
// packed file as its data frames (0x33) arrive, and the installation once
// the end frame has come.
//
// Every data frame is checked strictly (length, header, checksum, lengths,
// the chunk's MD5 text); a frame that fails is not used and asked for again.
// The archive is unpacked as its frames arrive (CStreamingUnzip; the file
// travels plain above 2147483647 bytes) into a file in the state folder's
// "uploads" folder, created exclusively, and its MD5 is taken on the way,
// so the packed file never lies on disc. A damaged archive is noticed at
// once but answered as before: its frames are taken and the upload fails
// at Finish. Finish checks size and MD5 text against the announcement and
// installs the file atomically with the announced time; on any failure,
// and when the object goes before Finish, the project's copy stays as it
// was and the received data is removed.
//
// Owned by one connection's session (a quick upload's by its own thread);
// not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Common/CUploadPayload.h"
#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Deferred.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CStreamingUnzip;

class CDevUpload {
public:
    enum class CChunk { Written, Again, Refused };

    // ProjectFolder is the project's folder on disc, WorkFolder where the
    // received data lies meanwhile.
    CDevUpload(CUploadAnnouncement Announced, std::string ProjectFolder, std::string WorkFolder,
               const std::uint8_t SessionKey[16]);
    ~CDevUpload();
    CDevUpload(const CDevUpload&) = delete;
    CDevUpload& operator=(const CDevUpload&) = delete;

    // Creates the file for the received data.
    bool Open();
    // One data frame of 64042 bytes: taken, to be sent again (a damaged
    // frame), or refused (more data than the file can hold, a write error).
    CChunk AddChunk(const std::uint8_t* Frame, std::size_t Length);
    // A quick upload: the whole packed file, decrypted with Key from the
    // exchange file Source, instead of data frames; then as after End.
    bool ReceiveEncrypted(const std::string& Source, const std::uint8_t ExchangeKey[16]);
    // The end frame: everything has arrived.
    void End() { Complete = true; }
    bool IsComplete() const { return Complete; }
    // Checks and installs; true when the project holds the file.
    bool Finish();

    const CUploadAnnouncement& Announcement() const { return Announced; }

private:
    bool TravelsPlain() const;
    // The next bytes of the packed file: false on a write error.
    bool Take(const std::uint8_t* Data, std::size_t Length);
    bool Install();

    const CUploadAnnouncement Announced;
    const std::string ProjectFolder;
    const std::string WorkFolder;
    CAES SessionAes;
    std::string Received;  // the file as it is unpacked
    int Fd = -1;
    unsigned long long Total = 0;  // bytes of the packed file
    bool Complete = false;
    CMD5Deferred Digest;  // the content's, taken beside each chunk's check
    std::unique_ptr<CStreamingUnzip> Unzip;  // none when the file travels plain
    std::uint8_t Plain[64016];
};
