// A download from the server: the request to prepare a file (0x22), the
// wait until the server reports it ready (0x30), and then either the chunks
// over the connection (0x31), unpacked as they arrive, or (quick transfer)
// the file the server left in the web exchange, encrypted with this
// download's key. A project file is checked against the MD5 text the server
// announced and installed atomically (CProjectTarget); the server's scan
// result is left as a file of the private temporary folder.
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread,
// over the protocol object's connection; its buffers and the current
// download's key, digest and names are its own. On any failure the project
// file stays as it was and no temporary file is left; a file held back for
// a reason of its own is noted in the shared CTransferOutcome.
#pragma once

#include <cstdint>
#include <string>

#include "Common/Client/CProjectTarget.h"
#include "Common/Client/CServerConnection.h"
#include "Common/Client/CTransferOutcome.h"
#include "Common/Crypto/CMD5Deferred.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"
#include "Common_Linux/ZIP/CStreamingUnzip.h"

class CDownloadExchange {
public:
    CDownloadExchange(CServerConnection& Connection, CTransferOutcome& Outcome)
        : Link(Connection), Last(Outcome) {}

    // The most the packed form of a file of Filesize bytes may hold: zip
    // headers and deflate's worst case (1/64 and 1 MiB) on top.
    static unsigned long long PackedLimit(long long Filesize);

    // One project file into the project folder (see
    // CNetzwerkHandling::ReceiveFile); Check is what the synchronisation's
    // scan saw at the local path (CInstallCheck{}: anything).
    bool ReceiveFile(const CString& Foldername, const CString& Filename, long long Filesize,
                     _FILETIME WriteTime, int SlotIndex, bool QuickTransfer,
                     const CInstallCheck& Check);
    // Waits until the prepared file is ready, pulls it over the connection
    // and leaves it, unpacked, as TransferFilePath(Filename); the server's
    // scan result, with the ceiling of the environment's timing on what it
    // may hold.
    bool ReceiveTransferFile(const CString& Filename, long long Filesize,
                             const CString& RandomFilename, bool LogMessage);
    // The steps of a download as CNetzwerkHandling names them: the request
    // (0x22), the quick variant's fetch from the web exchange, the readiness
    // poll (0x30; fills TXFileHash, TXServerFileName) and the next chunk
    // into Plaintext (0x31; PayloadLength 0 at the end).
    bool PrepareReceiveFile(const CString& Foldername, const CString& Filename,
                            bool QuickTransfer);
    bool ReceiveFileDone(const CString& Filename, long long Filesize);
    bool CheckFileReadyForTX(bool RaiseWarning);
    bool DoReceiveFile(unsigned int& PayloadLength);
    // Where a download's file waits before it is installed (see
    // CNetzwerkHandling::TransferFilePath).
    CString TransferFilePath(const CString& Filename) const;

private:
    bool Hold(CHoldReason Reason, bool Logged = false) { return Last.HoldBack(Reason, Logged); }
    bool WaitUntilReady();
    // How the chunks of one download are taken: appended as they are
    // (Plain) or unpacked on the way; more than ReceiveLimit bytes received
    // or more than UnpackLimit unpacked end it. With Announced, UnpackLimit
    // is the size the server's scan gave the file.
    struct CChunkLimits {
        bool Plain;
        unsigned long long ReceiveLimit;
        unsigned long long UnpackLimit;
        bool Announced;
    };
    bool ReceiveStaged(int Staged, const CString& Filename, long long Filesize);
    bool ReceiveInto(int Fd, const CString& Filename, const CChunkLimits& Limits);
    bool ReceiveChunks(const CString& Filename, int Fd, const CChunkLimits& Limits);
    bool UnpackTransfer(const CString& Filename, const std::string& ZipPath,
                        const std::string& DatPath, bool Plain, unsigned long long UnpackLimit);
    bool AwaitChunk(bool Requested, unsigned int& PayloadLength, CMD5Deferred* FileDigest);
    bool SendChunkRequest(bool Repeat);
    bool ReadChunkAnswer(unsigned int& PayloadLength, CMD5Deferred* FileDigest);
    void DropAnswer();
    bool TakeChunk(int Fd, unsigned int Length, bool Plain, CStreamingUnzip& Unzip,
                   CMD5Deferred& Md5);
    bool ReadDataFrame();
    bool FetchFromExchange(const CString& ServerName, const CString& Filename,
                           long long Filesize);
    bool InstallReceived(CProjectTarget& Target, bool Quick, const CString& Foldername,
                         const CString& Filename, _FILETIME WriteTime, const CInstallCheck& Check);
    bool CheckTarget(CProjectTarget& Target, const CString& Foldername, const CString& Filename,
                     const CInstallCheck& Check);
    void LogConflictCopy(const CString& Foldername, const CString& Filename,
                         const std::string& CopyName);
    void LogPrepareFailure(const CString& Foldername, const CString& Filename, bool Notice);
    void RemoveTransferFiles(const CString& Filename);
    void LogDownloadTooLarge(const CString& Filename, unsigned long long Limit);

    CServerConnection& Link;
    CTransferOutcome& Last;
    std::uint8_t Plaintext[CServerConnection::BufferSize] = {};  // the last chunk received
    std::uint8_t TXAESKey[16] = {};                              // key of the current download
    CString TXFileHash;                                          // MD5 text the server announced
    CString TXServerFileName;
    int TransferSlot = 0;  // slot number of the current download (0: none)
    // MD5 text of the last transfer file, taken while it was written.
    CString ReceivedFileHash;
};
