// The message catalogue: every text either program shows or logs, in
// English or German. Filled once at start-up by Init, read-only afterwards,
// so all threads may read it without locking.
//
// The language follows the country in which the vendor web service sees the
// machine: Germany, Austria and Liechtenstein get German, everything else
// (including no answer at all) gets English. There is no setting for it.
#pragma once

#include "Common_Linux/CString.h"

#include <cstddef>

enum CLanguageValue { Language_EN = 0, Language_DE = 1 };

class CLanguage {
public:
    // One text in both languages, and the member that receives it.
    struct Text {
        CString CLanguage::*Member;
        const wchar_t* English;
        const wchar_t* German;
    };

    CLanguage() = default;
    ~CLanguage() = default;

    // Asks the vendor web service for the country and loads the language.
    // Blocks for up to the web fetch's time-out when the service is silent.
    void Init();
    // Sets LanguageCode and every entry in the given language.
    void Load(CLanguageValue language);
    // Whether a country name (as the service reports it) selects German.
    static bool IsGermanCountry(const CString& country);
    // The whole catalogue, in member order.
    static const Text* Texts();
    static std::size_t TextCount();

    CString LanguageCode;  // "EN" or "DE"

    CString Common_Success;
    CString Common_Failed;
    CString Common_ChangePassword;
    CString Common_LogstateError;
    CString Common_LogstateWarning;
    CString Common_LogstateInfo;
    CString Common_Project;
    CString Common_ScanSuccessful;
    CString Common_ScanFailed;
    CString Common_Starting;
    CString Common_CurrentTemperature;
    CString Common_ServerIPAddress;
    CString Common_ServerIPChanged;

    CString Label_Rootpath;
    CString Label_Username;

    CString Error_Unknown;
    CString Error_FileNotFound;
    CString Error_LoginRefusedParallelSync;
    CString Error_LoginRefusedNoMoreClients;
    CString Error_NoWriteAccess;
    CString Error_NoDiskSpace;
    CString Error_FileRXHashFail;
    CString Error_ServerReScanFailed;
    CString Error_UnableConnectRelayserver;
    CString Error_RelayserverUnableGetServname;
    CString Error_RelayserverUnableSetIdentifier;
    CString Error_RelayserverKeepAliveFailed;
    CString Error_FailedStartProjectHandlerThread;
    CString Error_FailedStartTemperatureThread;
    CString Error_FailedStartReceiverThread;
    CString Error_FailedStartTransmitterThread;
    CString Error_FailedStartMainWorkerThread;
    CString Error_DiscSpaceLow;
    CString Error_DiscSpaceCritical;

    CString Network_PayloadError;
    CString Network_CorruptAnswerServer;
    CString Network_NoAnswerServer;
    CString Network_UnableSendCommand;
    CString Network_UnableLogin;
    CString Network_GetSessionkeyFailed;
    CString Network_LoggedInProject;
    CString Network_LoggedOutProject;
    CString Network_FileReceived;
    CString Network_ServerFileTransmitted;
    CString Network_ServerFileDeleted;
    CString Network_DeletingServerFile;

    CString Server_MainDlg_NoProjectsFound;
    CString Server_MainDlg_UnableReadConfig;
    CString Server_Scanner_CannotOpenRoot;
    CString Server_Scanner_CannotCreateXML;
    CString Server_Scanner_ProjectThreadStartingPrioOK;
    CString Server_Scanner_ProjectThreadStartingPrioFailed;
    CString Server_Scanner_TemperatureThreadStartingPrioOK;
    CString Server_Scanner_TemperatureThreadStartingPrioFailed;
    CString Server_Scanner_StartScanProject;
    CString Server_Scanner_NoProjectData;

    CString Client_Common_UnableReadClientXML;
    CString Client_Common_UnableReadServerXML;
    CString Client_Common_NoWriteAccess;
    CString Client_Common_UnableSetupFolder;
    CString Client_Common_UnsafeServerName;
    CString Client_Common_UploadSourceRefused;
    CString Client_Common_DownloadTooLarge;
    CString Client_Common_DeletedLocalFile;
    CString Client_Common_FileHeldBack;
    CString Client_Common_HoldFolderInTheWay;
    CString Client_Common_HoldFileInTheWay;
    CString Client_Common_HoldTooLong;
    CString Client_Common_HoldDiscFull;
    CString Client_Common_HoldChanged;
    CString Client_Common_HoldStanding;
    CString Client_Common_HoldNoConflictCopy;
    CString Client_Common_ConflictCopy;
    CString Client_Common_Restored;
    CString Client_Common_RestoredReadOnly;
    CString Client_Common_FolderKept;
    CString Client_Common_ClientLooksEmpty;
    CString Client_Common_ServerLooksEmpty;
    CString Client_Common_LooksEmptyAdvice;
    CString Client_Common_BaselineCopyFailed;
    CString Client_Common_UnableConnectServer;
    CString Client_Common_UnableGetSessionKey;
    CString Client_Common_LogoutFailed;
    CString Client_Common_PrepareServerXML;
    CString Client_Common_PrepareFile;
    CString Client_Common_PrepareDoneFile;
    CString Client_Common_NewUpdatedFiles;
    CString Client_Common_FileTransmission;
    CString Client_Common_WrongCommandID;
    CString Client_Common_CorruptAnswerID;
    CString Client_Common_NoAnswerID;
    CString Client_Common_UnabaleSendCommandID;
    CString Client_Common_ServerRescanStarted;
    CString Client_Common_OpenParallelConnection;
    CString Client_Common_CloseParallelConnection;
    CString Client_Common_ConnectionRefusedBackup;
    CString Client_MainDlg_ServerStarting;
    CString Client_MainDlg_ErrorSocketReInit;
    CString Client_MainDlg_ErrorSocketInit;
};

extern CLanguage Language;
