// The client's protocol object: one per project (holding that project's
// login data) and one per parallel transfer slot. It owns one connection to
// the home server, direct or through the relay service, and runs every
// exchange through TXHandler: one request frame out, one answer frame back,
// two attempts. Frames, keys and payload layouts come from the shared codec
// (CPacketFrame, CSessionKey, CLoginPayload).
//
// Everything it reports goes as log records and notices to the main message
// queue of pMainDialog; nothing is reported when that queue is not set.
// Passwords and keys never appear in a report.
//
// One thread uses an object at a time, except for its keep-alive thread,
// which shares the buffers and the socket while keep-alives are enabled; the
// owner disables them (EnableKeepAlive(false)) before its next exchange.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "Common/CPacketFrame.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConnectionRole.h"
#include "Common/Client/CHoldReason.h"
#include "Common/Client/CLoginRequest.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/Crypto/CAES.h"
#include "Common_Linux/CFileNeu.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CNetzwerkHandling;
class CProject;
class CProjectFile;
class CSocketClass;

// Control record of the keep-alive thread of one protocol object.
struct CKeepNetworkAliveThreadData {
    std::thread ThreadHandle;  // joinable once started; started at most once
    CNetzwerkHandling* pNetwork = nullptr;
    std::atomic<bool> SendKeepAlive{false};  // keep-alives are wanted now
    std::atomic<bool> IsIdle{false};         // not in the middle of an exchange
    std::atomic<bool> EndThread{false};
};

class CNetzwerkHandling {
public:
    static constexpr std::size_t BufferSize = CPacketFrame::BufferSize;
    static constexpr int ExchangeTimeOut = 5000;  // ms, most commands
    static constexpr int TemperatureUnknown = -1000;
    static constexpr unsigned int DiscSpaceUnknown = 100;

    // The most a server's scan result may hold, packed or unpacked, unless
    // the environment's timing lowers it.
    static constexpr unsigned long long DefaultServerScanCeiling =
        CClientTiming::DefaultServerScanCeiling;
    // The most the packed form of a file of Filesize bytes may hold: zip
    // headers and deflate's worst case (1/64 and 1 MiB) on top.
    static unsigned long long PackedLimit(long long Filesize);

    // Its settings, run state, pauses and wait limits come from Environment,
    // which outlives it.
    explicit CNetzwerkHandling(CClientEnvironment& Environment = CClientEnvironment::Process());
    ~CNetzwerkHandling();
    CNetzwerkHandling(const CNetzwerkHandling&) = delete;
    CNetzwerkHandling& operator=(const CNetzwerkHandling&) = delete;

    // --- Set-up ------------------------------------------------------------
    bool Init();  // the socket in client mode; the result is kept in IsInit
    void SetSocket(CSocketClass* Socket) { pSocket = Socket; }
    CSocketClass* GetSocket() const { return pSocket; }
    void SetProjectRootpath(const CString& Path) { ProjectRootpath = Path; }
    void SetDlgPointerForMessages(CMainDialog* pDlg) { pMainDialog = pDlg; }
    void SetGlobalKey(const CString& Key) { GlobalKey = Key; }
    void SetLinuxIDs(uid_t User, gid_t Group);

    // --- Exchange ----------------------------------------------------------
    // Sends the first TXBufferLength bytes of TXBuffer and waits for the
    // answer in RXBuffer (RXLength bytes). With CheckRXLength exactly
    // MinRXLength bytes are read, else the answer's length byte decides.
    // True when a valid answer with CommandID arrived; two attempts, the
    // second 200 ms after the first; warnings only for a failed second one.
    bool TXHandler(CSocketClass* pConnectionSocket, const CString& CommandName,
                   std::uint8_t CommandID, unsigned int TXBufferLength, unsigned int MinRXLength,
                   unsigned int& RXLength, int TimeOut, bool CheckRXLength, bool RaiseWarning);
    static bool CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length);
    static std::uint8_t CalculateChecksum(const std::uint8_t* Data, std::size_t Length);

    // --- Connection and login ---------------------------------------------
    // Connects, exchanges the session key and logs in to the project. On
    // success TotalHash holds the server's total hash of the project. A
    // failed login refreshes the server address before it returns.
    bool Login(const CLoginRequest& Request, CConnectionRole Role, CString& TotalHash,
               CProject* pProject);
    bool ExecuteLogin(const CLoginRequest& Request, CConnectionRole Role, CString& TotalHash,
                      CProject* pProject);
    bool ConnectToServer(CSocketClass* pConnectionSocket, CProject* pProject, CConnectionRole Role);
    bool ConnectMachineidentifier(const CString& Identifier, CSocketClass* pConnectionSocket,
                                  bool RaiseWarning);
    bool GetSessionKey(CConnectionRole Role);
    bool Login(CString& TotalHash, CConnectionRole Role);
    void Logout(CProject* pProject, CConnectionRole Role);
    bool GetRefusedParallelSync() const { return LoginRefusedParallelSync; }
    bool IsLoggedIn() const { return LoggedIn; }

    // --- Keep-alive --------------------------------------------------------
    bool CommandKeepAlive();
    void EnableKeepAlive(bool enable);
    static void KeepNetworkAliveThread(CKeepNetworkAliveThreadData* pThreadData);

    // --- Small commands ----------------------------------------------------
    bool CheckServerAvailable();
    bool ClientGetExternalIP();  // fills RunState.Route.NewServerIP
    // RunState.Route.ServerIP from Config.ServerAddress, asking the vendor name
    // service for addresses in the dynamic-name domain. Needs no object.
    static void UpdateServerIP();
    // RunState.Route.RelayServiceServer and RunState.Route.RelayServicePort from the relay
    // lookup service for Config.RelayMachineIdentifier; empty and 0 when the
    // lookup fails. Returns why it failed (which step, and whether the
    // service was out of reach or answered nothing usable), empty on
    // success. Needs no object.
    static CString LookupRelayService();
    int GetServerTemperature();       // degrees Celsius, or TemperatureUnknown
    unsigned int GetDiscSpace();      // free percent, or DiscSpaceUnknown

    // --- The server's scan result ------------------------------------------
    bool RescanServer();      // 0x15: the server scans the project again
    bool RescanServerDone();  // 0x16: true once that scan has finished
    bool PrepareResultXML();  // 0x20: the scan result is packed for download

    // --- Downloads -----------------------------------------------------------
    // One project file into the project folder: Foldername relative to the
    // root ("RootFolder" for the root itself), Filesize and WriteTime as the
    // server's scan gives them. True when the file stands in the project with
    // the announced content, the project's owner and WriteTime. Names that
    // could lead outside the root are refused with an Error line. On any
    // failure the project file stays as it was and no temporary file is left.
    // Over the connection the file is unpacked into an unnamed (or hidden
    // temporary) file of the target's own folder while it arrives; the
    // temporary folder is not used.
    // With QuickTransfer the server leaves the file, encrypted with this
    // download's key, in the web exchange, where ReceiveFileDone fetches it.
    bool ReceiveFile(const CString& Foldername, const CString& Filename, long long Filesize,
                     _FILETIME WriteTime, int NumberFilesSynced, int SlotIndex,
                     bool QuickTransfer);
    // The same for a synchronisation: Check is what its scan saw at the
    // local path, checked just before the install (CProjectTarget); a copy
    // kept under a conflict name is named in one Warning. A file held back
    // gives false with LastHold() set.
    bool ReceiveFile(const CString& Foldername, const CString& Filename, long long Filesize,
                     _FILETIME WriteTime, int NumberFilesSynced, int SlotIndex,
                     bool QuickTransfer, const CInstallCheck& Check);
    // Why the last transfer of a project file left it alone for a reason of
    // the file's own (None: it did not): the file is held back. With
    // LastHoldLogged the exchange has written its own line about it.
    CHoldReason LastHold() const { return FileHold; }
    bool LastHoldLogged() const { return FileHoldLogged; }
    // Waits until the prepared file is ready, pulls it over the connection
    // and leaves it, unpacked, as TransferFilePath(Filename).
    bool ReceiveFile(int NumberFilesSynced, const CString& Filename, long long Filesize,
                     const CString& RandomFilename, bool LogMessage);
    bool PrepareReceiveFile(const CString& Foldername, const CString& Filename,
                            bool QuickTransfer);  // 0x22
    // The quick variant: waits until ready, fetches "<id>_<server name>.zip.enc"
    // from the web exchange, has the exchange delete it, decrypts and
    // unpacks it and leaves it as TransferFilePath(Filename). A server file
    // name other than letters, digits, ".", "_" and "-" is refused.
    bool ReceiveFileDone(const CString& Filename, long long Filesize);
    bool CheckFileReadyForTX(bool RaiseWarning);  // 0x30; fills TXFileHash, TXServerFileName
    // 0x31: the next chunk into Plaintext; PayloadLength 0 at the end.
    bool DoReceiveFile(unsigned int& PayloadLength);
    // Config.TempFolder/transfer_<project>_<Filename>.dat, "transfer<n>_..."
    // for a download of transfer slot n (separators in the names replaced,
    // so it stays inside the folder).
    CString TransferFilePath(const CString& Filename) const;

    // --- Uploads -------------------------------------------------------------
    // One project file to the server over the connection: Foldername relative
    // to the root ("RootFolder" for the root itself), WriteTime the scan's
    // time of the file and Filesize its size when the transfer was prepared.
    // True when the server has the file, or refused it for good (no disc
    // space, no write access: logged, not tried again), or the file was
    // refused here (CUploadSource::Refused). A file that vanished or changed
    // while it was packed is not announced (false). The packed file is
    // removed on every path.
    bool SendFile(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                  long long Filesize, int SlotIndex);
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
    // Opens the local file from the project root one component at a time
    // (CProjectFile) and hashes and packs it in one read into the private
    // temporary folder; the outputs are set only when it is Packed.
    CUploadSource PrepareSendFile(const CString& Foldername, const CString& Filename,
                                  _FILETIME WriteTime, long long Filesize, int SlotIndex,
                                  CString& FileHash, CString& ZIPFilenameWOPath,
                                  CString& ZIPFilename);
    // 0x32: announces the upload; NoWriteAccess is set for a refusal for good.
    bool PrepareTransmitFile(const CString& Foldername, const CString& Filename,
                             const CString& FileHash, _FILETIME WriteTime, long long Filesize,
                             bool& NoWriteAccess);
    // 0x33: the next chunk of the packed file, or the end frame
    // (DatalengthSent 0).
    bool TransmitFile(const CString& Foldername, const CString& Filename,
                      const CString& ZIPFilename, unsigned int& DatalengthSent);
    // One project file through the web exchange: packed, encrypted with a
    // fresh key, posted to the exchange and announced (0x35) with that key;
    // then the server is asked (0x36) until it has fetched and installed it.
    // An upload the exchange did not accept is not announced (false).
    bool SendFileQuick(const CString& Foldername, const CString& Filename, _FILETIME WriteTime,
                       long long Filesize);
    // 0x35: announces the exchange file ZIPFilenameEncrypted ("<random>.zip")
    // and its key; NoWriteAccess as for 0x32.
    bool AnnounceTransmitFile(const CString& Foldername, const CString& Filename,
                              const CString& FileHash, _FILETIME WriteTime, long long Filesize,
                              const CString& ZIPFilenameEncrypted, const std::uint8_t* AESKey,
                              bool& NoWriteAccess);
    // 0x36: true once the server has fetched and stored the quick upload.
    bool TransmitFileDownloadDone();
    // (How long SendFileQuick asks for that, and SendFile waits for the
    // server after the end frame: the environment's timing.)

    // --- Server maintenance ----------------------------------------------------
    // 0x34: true when the file is gone or the server refused for lack of
    // write access (logged, not tried again).
    bool DeleteServerFile(const CString& Foldername, const CString& Filename);
    // 0x41: on success posts 10007 and then 10004 with pProject, whose
    // PasswordNew the caller set to PasswordNew beforehand.
    bool ChangeUserPassword(const CString& PasswordOld, const CString& PasswordNew,
                            const CString& Username, const CString& Projectname,
                            CProject* pProject);

protected:
    // --- Reports -----------------------------------------------------------
    void* MessageQueue() const { return QueueOf(pMainDialog); }
    void PostLog(const CString& Text, int Level) const;
    // An error notice, once until ShownFlag is cleared by a success.
    void PostErrorNotice(const CString& Text, bool& ShownFlag) const;
    void PostReInitSocket(CProject* pProject) const;
    // Texts that contain a path show it with forward slashes.
    static CString Slashes(CString Text);
    // The UTF-8 path of a file-system name; empty when it cannot be one.
    static std::string Utf8Path(const CString& Path);

    // One request in the encrypted long form (512 bytes): Plain is
    // scrambled up to ScrambledLength, encrypted with the session key and
    // framed (byte 3 = E modulo 256 with LengthByteModulo, else 0); the
    // bytes after the checksum are random with RandomFill, else zero. Sent
    // through TXHandler for a 7-byte answer, with warnings. False when the
    // payload does not fit one frame or the exchange failed.
    bool EncryptedLongExchange(const CString& CommandName, std::uint8_t CommandID,
                               std::uint8_t* Plain, std::size_t PlainLength,
                               std::size_t ScrambledLength, bool LengthByteModulo,
                               bool RandomFill, int TimeOut);

    bool IsInit = false;
    std::uint8_t TXBuffer[BufferSize] = {};
    std::uint8_t RXBuffer[BufferSize] = {};
    std::uint8_t SessionKey[16] = {};
    CString GlobalKey;
    std::atomic<bool> IsConnected{false};
    std::atomic<bool> LoggedIn{false};
    CString ProjectRootpath;
    CString Projectname;
    CString XMLProjectname;
    CString Username;
    uid_t LinuxUserID = 0;
    gid_t LinuxGroupID = 0;
    CString Userpassword;
    CString ClientName;
    std::atomic<CSocketClass*> pSocket{nullptr};
    CMainDialog* pMainDialog;
    bool LoginErrorShowed = false;
    bool LogoutErrorShowed = false;
    bool LoginRefusedParallelSync = false;
    bool LoginRefusedNoNoreClients = false;
    bool LoginRefusedBackupRunning = false;
    bool PrepareServerXMLErrorShowed = false;
    bool FilePreparatonErrorShowed = false;
    CAES AES;
    std::uint8_t Plaintext[BufferSize] = {};  // the last chunk received
    std::uint8_t TXAESKey[16] = {};           // key of the current download
    CString TXFileHash;                       // MD5 text the server announced
    CString TXServerFileName;
    int TransferSlot = 0;  // slot number of the current download (0: none)
    // MD5 text of the last transfer file, taken while it was written.
    CString ReceivedFileHash;
    CHoldReason FileHold = CHoldReason::None;
    bool FileHoldLogged = false;
    CKeepNetworkAliveThreadData KeepNetworkAliveThreadData;
    // Uploads.
    CFileNeu TXFile;             // the packed file being sent
    bool FileTXRunning = false;  // TXFile is open
    std::uint8_t TXFileBuffer[BufferSize] = {};
    bool FileTXErrorShowed = false;
    // The upload's next frame, built while the answer to the current one is
    // awaited.
    std::uint8_t NextFrame[BufferSize] = {};
    unsigned int NextFrameLength = 0;
    unsigned int NextDatalength = 0;
    bool NextFrameReady = false;
    // Work for the time an answer is awaited: run once, right after the
    // next request has been sent.
    void (CNetzwerkHandling::*WhileAnswerPending)() = nullptr;
    bool FileDeleteErrorShowed = false;
    bool PasswordChangeErrorShowed = false;
    // Why the last direct connection failed ("Connecting to host:port
    // failed: reason"); logged after the line of the failed login.
    CString ConnectFailure;

    // One attempt of TXHandler: drops stale input, sends, receives and
    // checks the answer (the unit the socket fuzz target drives).
    bool TXAttempt(CSocketClass* pConnectionSocket, const CString& CommandName,
                   std::uint8_t CommandID, unsigned int TXBufferLength, unsigned int MinRXLength,
                   unsigned int& RXLength, int TimeOut, bool CheckRXLength, bool Warn);

private:
    CClientEnvironment& Env;
    static bool IsSlot(CConnectionRole Role) { return Role == CConnectionRole::TransferSlot; }
    bool ReceiveAnswer(CSocketClass* pConnectionSocket, unsigned int MinRXLength,
                       unsigned int& RXLength, int TimeOut, bool CheckRXLength);
    void TXWarning(const CString& Entry, const CString& CommandName, const wchar_t* Format,
                   int ReceivedID = 0) const;
    void ExchangeDetail(CSocketClass& Socket, int TimeOut) const;

    void LoginFailureEnding(const CString& Text, CProject* pProject, CConnectionRole Role);
    CString ProjectLine(const CString& Entry) const;
    void LogProjectRefusal(const CString& Entry, int Level) const;
    bool ConnectThroughRelay(CSocketClass* pConnectionSocket, CProject* pProject,
                             CConnectionRole Role);
    bool RetryRelayOnNewSocket(CProject* pProject);
    void StartKeepAliveThread();
    static CString ConnectDetail(const CSocketClass& Socket);
    bool SendShortRequest(const CString& CommandName, std::uint8_t CommandID,
                          unsigned int MinRXLength, bool RaiseWarning, bool TwoStatusBytes);
    bool StatusRequest(const CString& CommandName, std::uint8_t CommandID, bool WithPayload,
                       bool RaiseWarning);
    bool WaitUntilReady();
    bool ReceiveOverConnection(const CString& Filename, long long Filesize,
                               const CString& RandomFilename, bool LogMessage,
                               unsigned long long ReceiveLimit, unsigned long long UnpackLimit);
    bool ReceiveStaged(int Staged, const CString& Filename, long long Filesize);
    bool ReceiveInto(int Fd, const CString& Filename, bool Plain, unsigned long long ReceiveLimit,
                     unsigned long long UnpackLimit, bool Announced);
    bool ReceiveChunks(const CString& Filename, int Fd, bool Plain,
                       unsigned long long ReceiveLimit, unsigned long long UnpackLimit,
                       bool Announced);
    bool UnpackTransfer(const CString& Filename, const std::string& ZipPath,
                        const std::string& DatPath, bool Plain, unsigned long long UnpackLimit);
    bool ReceiveAttempt(bool Repeat, unsigned int& PayloadLength);
    bool ReadDataFrame(int TimeOut);
    bool FetchFromExchange(const CString& ServerName, const CString& Filename,
                           long long Filesize);
    bool WaitUntilQuickUploadDone();
    bool InstallReceived(CProjectTarget& Target, bool Quick, const CString& Foldername,
                         const CString& Filename, _FILETIME WriteTime, const CInstallCheck& Check);
    bool CheckTarget(CProjectTarget& Target, const CString& Foldername, const CString& Filename,
                     const CInstallCheck& Check);
    void LogConflictCopy(const CString& Foldername, const CString& Filename,
                         const std::string& CopyName);
    // Notes why the file is held back (None: it is not); false.
    bool Hold(CHoldReason Reason, bool Logged = false);
    // The random part of a transfer's temporary names.
    static CString RandomTransferName(int SlotIndex);
    void LogPrepareFailure(const CString& Foldername, const CString& Filename, bool Notice);
    void RemoveTransferFiles(const CString& Filename);
    void StopKeepAliveThread();
    bool SendChunk(const CString& Foldername, const CString& Filename, unsigned int FrameLength,
                   bool& Aborted);
    void EndUpload(const CString& ZIPFilename);
    unsigned int BuildDataFrame(std::uint8_t* Frame, unsigned int& Datalength);
    void PrepareNextFrame();
    void WaitUntilServerAvailable();
    bool UploadAnswer(const CString& Foldername, const CString& Filename, const CString& Failure,
                      bool& NoWriteAccess);
    void LogUploadRefusal(const CString& Foldername, const CString& Filename,
                          const CString& Reason, int Level);
    bool OpenUploadSource(const CString& Foldername, const CString& Filename,
                          _FILETIME WriteTime, long long Filesize, CProjectFile& Source,
                          CUploadSource& Outcome);
    void LogSourceRefusal(const CString& Foldername, const CString& Filename,
                          const CString& Reason);
    void LogDownloadTooLarge(const CString& Filename, unsigned long long Limit);
};
