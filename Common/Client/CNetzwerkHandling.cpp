// The protocol object's face: every call goes to the connection or to the
// exchange that does the work.
#include "Common/Client/CNetzwerkHandling.h"

// Ties one connection to the exchanges that work over it and offers their steps as one interface.
// Link is handed to each exchange, so they share its socket, buffers, session and identity, and an
// answer left in the buffers is valid only until the next exchange. Last is shared by the
// download, upload and quick transfers, and Quick also receives Upload. Members are built in the
// order in which the class declares them, not in the order of this list, so moving a declaration
// changes what exists when an exchange is constructed. The methods add almost no logic of their
// own; results and failures come back as the exchange reports them.
CNetzwerkHandling::CNetzwerkHandling(CClientEnvironment& Environment)
    : Link(Environment),
      LoginExchange(Link),
      ServerScan(Link),
      Download(Link, Last),
      Upload(Link, Last),
      Quick(Link, Upload, Last),
      Maintenance(Link) {}

// The keep-alive thread uses the connection only; the connection ends it
// before it closes the socket.
CNetzwerkHandling::~CNetzwerkHandling() = default;

// --- Set-up and exchange ---------------------------------------------------

bool CNetzwerkHandling::Init() { return Link.Init(); }

// The ids are only stored in the connection's identity; nothing is sent, and the call works
// without a connection.
void CNetzwerkHandling::SetLinuxIDs(uid_t User, gid_t Group) {
    Link.Identity().LinuxUserID = User;
    Link.Identity().LinuxGroupID = Group;
}

// Works on the bytes passed in alone, as does CalculateChecksum: neither touches the connection.
bool CNetzwerkHandling::CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length) {
    return CPacketFrame::CheckIncommingPacket(Data, Length);
}

std::uint8_t CNetzwerkHandling::CalculateChecksum(const std::uint8_t* Data, std::size_t Length) {
    return CPacketFrame::CalculateChecksum(Data, Length);
}

// --- Connection and login ----------------------------------------------------

bool CNetzwerkHandling::Login(const CLoginRequest& Request, CConnectionRole Role,
                              CString& TotalHash, CProject* pProject) {
    // The whole login for a request. The overload that takes TotalHash first is just the login
    // request step, so the order of the arguments decides which of the two runs.
    return LoginExchange.Login(Request, Role, TotalHash, pProject);
}

bool CNetzwerkHandling::ExecuteLogin(const CLoginRequest& Request, CConnectionRole Role,
                                     CString& TotalHash, CProject* pProject) {
    return LoginExchange.ExecuteLogin(Request, Role, TotalHash, pProject);
}

// The socket comes from the caller and may be null, which gives false. On success the keep-alive
// thread has been started. With a relay configured, true also means that the relay took the
// identifier, so callers need not send it again.
bool CNetzwerkHandling::ConnectToServer(CSocketClass* pConnectionSocket, CProject* pProject,
                                        CConnectionRole Role) {
    return LoginExchange.ConnectToServer(pConnectionSocket, pProject, Role);
}

// Sends on the socket passed in, not on the connection's own. RaiseWarning goes through to the
// exchange; the result is true only for an Ok status from the relay.
bool CNetzwerkHandling::ConnectMachineidentifier(const CString& Identifier,
                                                 CSocketClass* pConnectionSocket,
                                                 bool RaiseWarning) {
    return LoginExchange.ConnectMachineidentifier(Identifier, pConnectionSocket, RaiseWarning);
}

bool CNetzwerkHandling::GetSessionKey(CConnectionRole Role) {
    return LoginExchange.GetSessionKey(Role);
}

// Carries no names or password among its arguments, unlike the overload with a request.
bool CNetzwerkHandling::Login(CString& TotalHash, CConnectionRole Role) {
    return LoginExchange.Login(TotalHash, Role);
}

void CNetzwerkHandling::Logout(CProject* pProject, CConnectionRole Role) {
    LoginExchange.Logout(pProject, Role);
}

// Gives false unless the connection is up and logged in. The address itself is not returned but
// left in RunState.Route.NewServerIP.
bool CNetzwerkHandling::ClientGetExternalIP() { return LoginExchange.ClientGetExternalIP(); }

// Needs no connection, since it works on Config and RunState alone. Call it before a direct
// ConnectToServer that should use a changed address, because the connect reads the stored
// ServerIP. It can block while the name service is asked.
void CNetzwerkHandling::UpdateServerIP() { CLoginExchange::UpdateServerIP(); }

// The text returned is the reason for a failure, so an empty string means success, the reverse of
// what a bool would suggest. It fills the route and opens no connection to the relay.
CString CNetzwerkHandling::LookupRelayService() { return CLoginExchange::LookupRelayService(); }

// --- Keep-alive and readings ---------------------------------------------------

bool CNetzwerkHandling::CommandKeepAlive() { return Link.CommandKeepAlive(); }

void CNetzwerkHandling::EnableKeepAlive(bool enable) { Link.EnableKeepAlive(enable); }

bool CNetzwerkHandling::CheckServerAvailable() { return Link.CheckServerAvailable(); }

int CNetzwerkHandling::GetServerTemperature() { return Link.GetServerTemperature(); }

// Returns 100 when the reading fails, so a high value is no proof that the server answered.
unsigned int CNetzwerkHandling::GetDiscSpace() { return Maintenance.GetDiscSpace(); }

// --- The server's scan result ----------------------------------------------------

bool CNetzwerkHandling::RescanServer() { return ServerScan.RescanServer(); }

bool CNetzwerkHandling::RescanServerDone() { return ServerScan.RescanServerDone(); }

bool CNetzwerkHandling::PrepareResultXML() { return ServerScan.PrepareResultXML(); }

// --- Downloads -------------------------------------------------------------------

bool CNetzwerkHandling::ReceiveFile(const CString& Foldername, const CString& Filename,
                                    long long Filesize, _FILETIME WriteTime,
                                    int NumberFilesSynced, int SlotIndex, bool QuickTransfer) {
    // Supplies a default-constructed check and goes through the overload below, so both forms take
    // the same path and a change there reaches both.
    return ReceiveFile(Foldername, Filename, Filesize, WriteTime, NumberFilesSynced, SlotIndex,
                       QuickTransfer, CInstallCheck{});
}

// The number of synced files is accepted for the callers' sake but has no effect; it is not handed
// to the download.
bool CNetzwerkHandling::ReceiveFile(const CString& Foldername, const CString& Filename,
                                    long long Filesize, _FILETIME WriteTime,
                                    int /*NumberFilesSynced*/, int SlotIndex, bool QuickTransfer,
                                    const CInstallCheck& Check) {
    return Download.ReceiveFile(Foldername, Filename, Filesize, WriteTime, SlotIndex,
                                QuickTransfer, Check);
}

// Chosen when the first argument is an int. That number is ignored here too, and there is no
// folder, write time or slot: the file is named by Filename and RandomFilename alone.
bool CNetzwerkHandling::ReceiveFile(int /*NumberFilesSynced*/, const CString& Filename,
                                    long long Filesize, const CString& RandomFilename,
                                    bool LogMessage) {
    return Download.ReceiveTransferFile(Filename, Filesize, RandomFilename, LogMessage);
}

bool CNetzwerkHandling::PrepareReceiveFile(const CString& Foldername, const CString& Filename,
                                           bool QuickTransfer) {
    return Download.PrepareReceiveFile(Foldername, Filename, QuickTransfer);
}

bool CNetzwerkHandling::ReceiveFileDone(const CString& Filename, long long Filesize) {
    return Download.ReceiveFileDone(Filename, Filesize);
}

bool CNetzwerkHandling::CheckFileReadyForTX(bool RaiseWarning) {
    return Download.CheckFileReadyForTX(RaiseWarning);
}

// PayloadLength is a reference through which the download can report a length beside the bool
// result.
bool CNetzwerkHandling::DoReceiveFile(unsigned int& PayloadLength) {
    return Download.DoReceiveFile(PayloadLength);
}

CString CNetzwerkHandling::TransferFilePath(const CString& Filename) const {
    return Download.TransferFilePath(Filename);
}

// --- Uploads ---------------------------------------------------------------------

bool CNetzwerkHandling::SendFile(const CString& Foldername, const CString& Filename,
                                 _FILETIME WriteTime, long long Filesize, int SlotIndex) {
    return Upload.SendFile(Foldername, Filename, WriteTime, Filesize, SlotIndex);
}

// The last three arguments are references that the upload can fill. Their types match the inputs
// of the next steps: a hash for PrepareTransmitFile and a ZIP file name for TransmitFile. Callers
// should pass separate strings and not reuse one for two of them.
CNetzwerkHandling::CUploadSource CNetzwerkHandling::PrepareSendFile(
    const CString& Foldername, const CString& Filename, _FILETIME WriteTime, long long Filesize,
    int SlotIndex, CString& FileHash, CString& ZIPFilenameWOPath, CString& ZIPFilename) {
    return Upload.PrepareSendFile(Foldername, Filename, WriteTime, Filesize, SlotIndex, FileHash,
                                  ZIPFilenameWOPath, ZIPFilename);
}

// NoWriteAccess is a second result beside the bool, so that a caller can treat a lack of rights
// differently from a failed exchange.
bool CNetzwerkHandling::PrepareTransmitFile(const CString& Foldername, const CString& Filename,
                                            const CString& FileHash, _FILETIME WriteTime,
                                            long long Filesize, bool& NoWriteAccess) {
    return Upload.PrepareTransmitFile(Foldername, Filename, FileHash, WriteTime, Filesize,
                                      NoWriteAccess);
}

bool CNetzwerkHandling::TransmitFile(const CString& Foldername, const CString& Filename,
                                     const CString& ZIPFilename, unsigned int& DatalengthSent) {
    return Upload.TransmitFile(Foldername, Filename, ZIPFilename, DatalengthSent);
}

// Takes no slot index, unlike SendFile. The work is done by Quick, which was given the normal
// upload at construction.
bool CNetzwerkHandling::SendFileQuick(const CString& Foldername, const CString& Filename,
                                      _FILETIME WriteTime, long long Filesize) {
    return Quick.SendFileQuick(Foldername, Filename, WriteTime, Filesize);
}

// AESKey is a bare pointer without a length, so the caller has to provide a complete key and keep
// it in place for the duration of the call.
bool CNetzwerkHandling::AnnounceTransmitFile(const CString& Foldername, const CString& Filename,
                                             const CString& FileHash, _FILETIME WriteTime,
                                             long long Filesize,
                                             const CString& ZIPFilenameEncrypted,
                                             const std::uint8_t* AESKey, bool& NoWriteAccess) {
    return Quick.AnnounceTransmitFile(Foldername, Filename, FileHash, WriteTime, Filesize,
                                      ZIPFilenameEncrypted, AESKey, NoWriteAccess);
}

bool CNetzwerkHandling::TransmitFileDownloadDone() { return Quick.TransmitFileDownloadDone(); }

// --- Server maintenance ------------------------------------------------------------

bool CNetzwerkHandling::DeleteServerFile(const CString& Foldername, const CString& Filename) {
    // True does not prove that the file is gone: a refusal for lack of write access also returns
    // true, so that the deletion is not tried again.
    return Maintenance.DeleteServerFile(Foldername, Filename);
}

// Set the project's PasswordNew before the call, because the message that refers to it is posted
// before this returns and another thread may handle it at once. The project has to outlive that
// message. With a null pProject only the general completion message is posted.
bool CNetzwerkHandling::ChangeUserPassword(const CString& PasswordOld, const CString& PasswordNew,
                                           const CString& Username, const CString& Projectname,
                                           CProject* pProject) {
    return Maintenance.ChangeUserPassword(PasswordOld, PasswordNew, Username, Projectname,
                                          pProject);
}
