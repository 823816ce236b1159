// The client's protocol object: one per project (holding that project's
// login data) and one per parallel transfer slot. It is the face the rest of
// the client, the setup tool and the tests call; the work is done by one
// connection (CServerConnection: socket, session key, frame exchange,
// keep-alive) and one object per exchange over it, each owning its own
// buffers and state: login and relay (CLoginExchange), the server's scan
// (CServerScanExchange), downloads (CDownloadExchange), uploads
// (CUploadExchange), quick uploads (CQuickTransferExchange) and maintenance
// (CMaintenanceExchange). Every method below hands its call on.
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

#include <cstddef>
#include <cstdint>

#include "Common/CPacketFrame.h"
#include "Common/Client/CClientEnvironment.h"
#include "Common/Client/CConnectionRole.h"
#include "Common/Client/CDownloadExchange.h"
#include "Common/Client/CHoldReason.h"
#include "Common/Client/CLoginExchange.h"
#include "Common/Client/CLoginRequest.h"
#include "Common/Client/CMainDialog.h"
#include "Common/Client/CMaintenanceExchange.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/Client/CQuickTransferExchange.h"
#include "Common/Client/CServerConnection.h"
#include "Common/Client/CServerScanExchange.h"
#include "Common/Client/CTransferOutcome.h"
#include "Common/Client/CUploadExchange.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CProject;
class CSocketClass;

class CNetzwerkHandling {
public:
    static constexpr std::size_t BufferSize = CServerConnection::BufferSize;
    static constexpr int ExchangeTimeOut = CServerConnection::ExchangeTimeOut;  // ms
    static constexpr int TemperatureUnknown = CServerConnection::TemperatureUnknown;
    static constexpr unsigned int DiscSpaceUnknown = CMaintenanceExchange::DiscSpaceUnknown;

    // The most a server's scan result may hold, packed or unpacked, unless
    // the environment's timing lowers it.
    static constexpr unsigned long long DefaultServerScanCeiling =
        CClientTiming::DefaultServerScanCeiling;
    // The most the packed form of a file of Filesize bytes may hold: zip
    // headers and deflate's worst case (1/64 and 1 MiB) on top.
    static unsigned long long PackedLimit(long long Filesize) {
        return CDownloadExchange::PackedLimit(Filesize);
    }

    // Its settings, run state, pauses and wait limits come from Environment,
    // which outlives it.
    explicit CNetzwerkHandling(CClientEnvironment& Environment = CClientEnvironment::Process());
    ~CNetzwerkHandling();
    CNetzwerkHandling(const CNetzwerkHandling&) = delete;
    CNetzwerkHandling& operator=(const CNetzwerkHandling&) = delete;

    // --- Set-up ------------------------------------------------------------
    bool Init();  // the socket in client mode; the result is kept in IsInit
    void SetSocket(CSocketClass* Socket) { Link.SetSocket(Socket); }
    CSocketClass* GetSocket() const { return Link.GetSocket(); }
    void SetProjectRootpath(const CString& Path) { Link.Identity().ProjectRootpath = Path; }
    void SetDlgPointerForMessages(CMainDialog* pDlg) { Link.SetDlgPointerForMessages(pDlg); }
    void SetGlobalKey(const CString& Key) { Link.SetGlobalKey(Key); }
    void SetLinuxIDs(uid_t User, gid_t Group);

    // --- Exchange ----------------------------------------------------------
    // Sends the first TXBufferLength bytes of TXBuffer and waits for the
    // answer in RXBuffer (RXLength bytes). With CheckRXLength exactly
    // MinRXLength bytes are read, else the answer's length byte decides.
    // True when a valid answer with CommandID arrived; two attempts, the
    // second 200 ms after the first; warnings only for a failed second one.
    bool TXHandler(CSocketClass* pConnectionSocket, const CString& CommandName,
                   std::uint8_t CommandID, unsigned int TXBufferLength, unsigned int MinRXLength,
                   unsigned int& RXLength, int TimeOut, bool CheckRXLength, bool RaiseWarning) {
        return Link.TXHandler(pConnectionSocket, CommandName, CommandID, TXBufferLength,
                              MinRXLength, RXLength, TimeOut, CheckRXLength, RaiseWarning);
    }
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
    bool GetRefusedParallelSync() const { return LoginExchange.GetRefusedParallelSync(); }
    bool IsLoggedIn() const { return Link.IsLoggedIn(); }

    // --- Keep-alive --------------------------------------------------------
    bool CommandKeepAlive();
    void EnableKeepAlive(bool enable);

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
    CHoldReason LastHold() const { return Last.Hold; }
    bool LastHoldLogged() const { return Last.HoldLogged; }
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
    // What became of an upload's local file (CUploadExchange).
    using CUploadSource = CUploadExchange::CUploadSource;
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
    // The connection, for tests and fuzz targets that drive one exchange by
    // hand.
    CServerConnection& Connection() { return Link; }

private:
    CServerConnection Link;
    CTransferOutcome Last;
    CLoginExchange LoginExchange;
    CServerScanExchange ServerScan;
    CDownloadExchange Download;
    CUploadExchange Upload;
    CQuickTransferExchange Quick;
    CMaintenanceExchange Maintenance;
};
