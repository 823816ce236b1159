// An upload over the connection: the local file is opened from the project
// root one component at a time and hashed and packed in one read into the
// private temporary folder, announced (0x32), sent in encrypted chunks of
// at most 63999 file bytes (0x33) and closed with the end frame; then the
// client waits until the server has unpacked and checked it. The next data
// frame is built while the server checks the current one.
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread,
// over the protocol object's connection; the packed file and the frame
// buffers are its own. The packed file is removed on every path; a refusal
// for good (no disc space, no write access) is logged and not tried again;
// a file held back for a reason of its own is noted in the shared
// CTransferOutcome.
#pragma once

#include <cstdint>

#include "Common/CUploadPayload.h"
#include "Common/Client/CServerConnection.h"
#include "Common/Client/CTransferOutcome.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CProjectFile;

class CUploadExchange {
public:
    // What became of an upload's local file.
    enum class CUploadSource {
        Packed,    // hashed and packed into the private temporary folder
        Vanished,  // nothing stands there any more: "File not found"
        Refused,   // something else stands there or on the way (a link, a
                   // pipe, a device...), or the file's size or time is not
                   // the one the transfer was prepared for: one Warning
        Failed     // an unsafe name, an unreadable file, a change while it
                   // was read, or no room to pack it
    };

    CUploadExchange(CServerConnection& Connection, CTransferOutcome& Outcome)
        : Link(Connection), Last(Outcome) {}

    // One project file to the server (see CNetzwerkHandling::SendFile).
    bool SendFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                  long long Filesize, int SlotIndex);
    // The steps of SendFile, as CNetzwerkHandling names them: the local
    // file packed, the announcement (0x32), the next chunk or the end frame
    // (0x33).
    CUploadSource PrepareSendFile(const CString& Foldername, const CString& Filename,
                                  _FILETIME WriteTime, long long Filesize, int SlotIndex,
                                  CString& FileHash, CString& ZIPFilenameWOPath,
                                  CString& ZIPFilename);
    bool PrepareTransmitFile(const CString& Foldername, const CString& Filename,
                             const CString& FileHash, _FILETIME WriteTime, long long Filesize,
                             bool& NoWriteAccess);
    bool TransmitFile(const CString& Foldername, const CString& Filename,
                      const CString& ZIPFilename, unsigned int& DatalengthSent);
    // "Project '<name>': <transmitted> '<folder>/<file>'", the line of a
    // finished upload.
    void LogTransmitted(const CString& Foldername, const CString& Filename) const;

    // What an announcement (0x32, 0x35) carries of a file.
    static CUploadAnnouncement Announcement(const CString& Foldername, const CString& Filename,
                                            const CString& FileHash, _FILETIME WriteTime,
                                            long long Filesize);
    // The answer to an announcement in the connection's RX(): accepted,
    // refused for good (disc space, write access: NoWriteAccess) or failed,
    // which logs Failure and posts it as a notice.
    bool UploadAnswer(const CString& Foldername, const CString& Filename, const CString& Failure,
                      bool& NoWriteAccess);

private:
    bool Hold(CHoldReason Reason, bool Logged = false) { return Last.HoldBack(Reason, Logged); }
    // The random part of a transfer's temporary names.
    static CString RandomTransferName(int SlotIndex);
    bool SendChunk(const CString& Foldername, const CString& Filename, unsigned int FrameLength,
                   bool& Aborted);
    void EndUpload(const CString& ZIPFilename);
    // A frame built ahead: its bytes, their number and the frame's P.
    struct CFrameAhead {
        std::uint8_t Bytes[CServerConnection::BufferSize] = {};
        unsigned int Length = 0;
        unsigned int Datalength = 0;
    };
    unsigned int ReadChunk(std::uint8_t* Chunk);
    void BuildFrame(std::uint8_t* Chunk, unsigned int Length, const char* Digest,
                    CFrameAhead& Frame);
    void PrepareNextFrames();
    void TakeFrame(unsigned int& FrameLength, unsigned int& Datalength);
    void WaitUntilServerAvailable();
    void LogUploadRefusal(const CString& Foldername, const CString& Filename,
                          const CString& Reason, int Level);
    bool OpenUploadSource(const CString& Foldername, const CString& Filename,
                          _FILETIME WriteTime, long long Filesize, CProjectFile& Source,
                          CUploadSource& Outcome);
    void LogSourceRefusal(const CString& Foldername, const CString& Filename,
                          const CString& Reason);

    CServerConnection& Link;
    CTransferOutcome& Last;
    CFileNeu TXFile;             // the packed file being sent
    bool FileTXRunning = false;  // TXFile is open
    std::uint8_t TXFileBuffer[CServerConnection::BufferSize] = {};
    std::uint8_t SecondChunk[CServerConnection::BufferSize] = {};
    bool FileTXErrorShowed = false;
    // The upload's next frames, built two at a time while the answer to the
    // current one is awaited, their chunks' MD5s taken side by side.
    CFrameAhead Ahead[2];
    unsigned int AheadFirst = 0;
    unsigned int AheadCount = 0;
};
