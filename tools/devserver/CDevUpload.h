// One upload to the dev server: what the announcement (0x32) named, the
// packed file as its data frames (0x33) arrive, and the installation once
// the end frame has come.
//
// Every data frame is checked strictly (length, header, checksum, lengths,
// the chunk's MD5 text); a frame that fails is not written and asked for
// again. The received file lies in the state folder's "uploads" folder,
// created exclusively. Finish unpacks the single entry (the file travels
// plain above 2147483647 bytes), checks size and MD5 text against the
// announcement and installs it atomically with the announced time; on any
// failure, and when the object goes before Finish, the project's copy stays
// as it was and the received data is removed.
//
// Owned by one connection's session; not shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "Common/CUploadPayload.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"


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
    // One data frame of 64042 bytes: written, to be sent again (a damaged
    // frame), or refused (more data than the file can hold, a write error).
    CChunk AddChunk(const std::uint8_t* Frame, std::size_t Length);
    // A quick upload: the whole packed file, decrypted with Key from the
    // exchange file Source, instead of data frames; then as after End.
    bool ReceiveEncrypted(const std::string& Source, const std::uint8_t ExchangeKey[16]);
    // The end frame: everything has arrived.
    void End() { Complete = true; }
    bool IsComplete() const { return Complete; }
    // Unpacks, checks and installs; true when the project holds the file.
    bool Finish();

    const CUploadAnnouncement& Announcement() const { return Announced; }

private:
    bool Unpack(const std::string& Plain);
    bool Install(const std::string& Plain);

    const CUploadAnnouncement Announced;
    const std::string ProjectFolder;
    const std::string WorkFolder;
    std::uint8_t Key[16];
    std::string Received;  // the packed file as it arrives
    int Fd = -1;
    unsigned long long Total = 0;
    bool Complete = false;
    std::uint8_t Plain[64016];
};
