/*
 * Holds the program's texts in English and German and copies one of the two sets into the members
 * of a single global object. A table ties a pointer to each text member to its two wordings, so
 * that one loop can fill them all. Init finds the language by asking a web service for the country
 * and hands the choice to Load, which needs no network and can also be called directly. The
 * members hold the chosen texts only after one of the two has run, and nothing here locks them, so
 * loading belongs before other threads start to read.
 */
#include "Common/CLanguage.h"

#include "Common_Linux/CGetWebpage.h"

#include <iterator>

// The one object through which the texts are read. C++ does not fix the order in which global
// objects of different source files are constructed, so constructors of other global objects must
// not rely on its texts.
CLanguage Language;

namespace {

// Begins with a slash because the base address of the service is kept without one at its end.
const wchar_t* const CountryPath = L"/helper/getcountry.php";

// The texts are log lines that users search for: keep them byte for byte.
const CLanguage::Text Catalogue[] = {
    {&CLanguage::Common_Success, L"success", L"erfolgreich"},
    {&CLanguage::Common_Failed, L"failed", L"fehlgeschlagen"},
    {&CLanguage::Common_ChangePassword, L"Change password", L"Passwort ändern"},
    {&CLanguage::Common_LogstateError, L"Error", L"Fehler"},
    {&CLanguage::Common_LogstateWarning, L"Warning", L"Warnung"},
    {&CLanguage::Common_LogstateInfo, L"Info", L"Info"},
    {&CLanguage::Common_Project, L"Project", L"Projekt"},
    {&CLanguage::Common_ScanSuccessful, L"Scan successful", L"Scan erfolgreich"},
    {&CLanguage::Common_ScanFailed, L"Scan failed", L"Scan fehlgeschlagen"},
    {&CLanguage::Common_Starting, L"Starting", L"Starte"},
    {&CLanguage::Common_CurrentTemperature,
     L"Current server temperature = %d °C",
     L"Aktuelle Server-Temperatur = %d °C"},
    {&CLanguage::Common_ServerIPAddress, L"IP address server", L"IP-Adresse Server"},
    {&CLanguage::Common_ServerIPChanged,
     L"IP address of server changed!",
     L"IP-Adresse Server hat sich geändert!"},

    {&CLanguage::Label_Rootpath, L"Projekt root folder", L"Projekt-Ordner"},
    {&CLanguage::Label_Username, L"User name", L"Nutzername"},

    {&CLanguage::Error_Unknown, L"Unknown failure", L"Unbekannter Fehler"},
    {&CLanguage::Error_FileNotFound, L"File not found", L"Datei nicht gefunden"},
    {&CLanguage::Error_LoginRefusedParallelSync,
     L"Login refused, parallel sync / scan active",
     L"Login verweigert, parallel Sync / Scan aktiv"},
    {&CLanguage::Error_LoginRefusedNoMoreClients,
     L"Login refused, no more clients",
     L"Login verweigert, keine weiteren Clients"},
    {&CLanguage::Error_NoWriteAccess, L"No write access", L"Kein Schreibzugriff"},
    {&CLanguage::Error_NoDiskSpace, L"Not enough disk space left", L"Zu wenig Speicherplatz auf Festplatte"},
    {&CLanguage::Error_FileRXHashFail,
     L"RX file transmission error, file will be discarded",
     L"Übertragungsfehler bei RX, Datei wird verworfen"},
    {&CLanguage::Error_ServerReScanFailed,
     L"Server rescan failed for project",
     L"Server Rescan gescheitert für Projekt"},
    {&CLanguage::Error_UnableConnectRelayserver,
     L"Failed to connect to relay service",
     L"Verbindung mit Relay-Service gescheitert"},
    {&CLanguage::Error_RelayserverUnableGetServname,
     L"Relay-Service: failed to resolve server address",
     L"Relay-Service: kann Server-Information nicht laden"},
    {&CLanguage::Error_RelayserverUnableSetIdentifier,
     L"Unable to send machine identifier to relay service",
     L"Kann Maschinen-Kennung nicht an Relay-Service senden"},
    {&CLanguage::Error_RelayserverKeepAliveFailed,
     L"Unable to send keep-alive to relay service",
     L"Kann Keep-Alive nicht an Relay-Server senden"},
    {&CLanguage::Error_FailedStartProjectHandlerThread,
     L"Unable to start project handling",
     L"Kann Projekt-Behandlung nicht starten"},
    {&CLanguage::Error_FailedStartTemperatureThread,
     L"Unable to start temperature monitoring",
     L"Kann Temperatur-Überwachung nicht starten"},
    {&CLanguage::Error_FailedStartReceiverThread,
     L"Unable to start receiver thread",
     L"Kann Receiver-Thread nicht starten"},
    {&CLanguage::Error_FailedStartTransmitterThread,
     L"Unable to start transmitter thread",
     L"Kann Transmitter-Thread nicht starten"},
    {&CLanguage::Error_FailedStartMainWorkerThread,
     L"Unable to start main worker thread",
     L"Kann Haupt-Arbeitsprozess nicht starten"},
    {&CLanguage::Error_DiscSpaceLow, L"Disc space on server is low", L"Festplattenplatz Server niedrig"},
    {&CLanguage::Error_DiscSpaceCritical,
     L"Disc space on server is critical",
     L"Festplattenplatz Server kritisch"},

    {&CLanguage::Network_PayloadError, L"Network: Payload error", L"Netzwerk: Fehler Nutzdaten"},
    {&CLanguage::Network_CorruptAnswerServer,
     L"Network: corrupt answer from server",
     L"Netzwerk: Antwort vom Server korrupt"},
    {&CLanguage::Network_NoAnswerServer,
     L"Network: no answer from server",
     L"Netzwerk: Keine Antwort vom Server"},
    {&CLanguage::Network_UnableSendCommand,
     L"Network: unable to send command",
     L"Netzwerk: Kann Daten nicht senden"},
    {&CLanguage::Network_UnableLogin,
     L"Network: unable to login",
     L"Netzwerk: Kann nicht auf Server einloggen"},
    {&CLanguage::Network_GetSessionkeyFailed,
     L"Network: failed to get Session Key",
     L"Netzwerk: Kann SessionKey nicht bestimmen"},
    {&CLanguage::Network_LoggedInProject, L"logged in on project", L"eingeloggt auf Projekt"},
    {&CLanguage::Network_LoggedOutProject, L"logged out from project", L"ausgeloggt von Projekt"},
    {&CLanguage::Network_FileReceived, L"File received", L"Datei empfangen"},
    {&CLanguage::Network_ServerFileTransmitted, L"file transmitted", L"Datei übertragen"},
    {&CLanguage::Network_ServerFileDeleted,
     L"file on server deleted from project",
     L"Datei auf Server gelöscht für Projekt"},
    {&CLanguage::Network_DeletingServerFile, L"Deleting server file", L"Löschen Server Datei"},

    {&CLanguage::Server_MainDlg_NoProjectsFound,
     L"No valid projects found",
     L"Keine gültigen Projekte gefunden"},
    {&CLanguage::Server_MainDlg_UnableReadConfig,
     L"Unable to read configuration!",
     L"Kann Konfiguration nicht laden!"},
    {&CLanguage::Server_Scanner_CannotOpenRoot, L"cannot open root folder", L"Kann Root-Ordner nicht öffnen"},
    {&CLanguage::Server_Scanner_CannotCreateXML,
     L"cannot create XML result file",
     L"Kann keine XML Ergebnisdatei erstellen"},
    {&CLanguage::Server_Scanner_ProjectThreadStartingPrioOK,
     L"Project thread starting for project, priority set",
     L"Prozess startet für Projekt, Priorität gesetzt"},
    {&CLanguage::Server_Scanner_ProjectThreadStartingPrioFailed,
     L"Project thread starting for project, failed to set priority",
     L"Prozess startet für Projekt, Priorität konnte nicht gesetzt werden"},
    {&CLanguage::Server_Scanner_TemperatureThreadStartingPrioOK,
     L"Temperature monitoring of server starting, priority set",
     L"Temperatur-Überwachung startet, Priorität gesetzt"},
    {&CLanguage::Server_Scanner_TemperatureThreadStartingPrioFailed,
     L"emperature monitoring of server starting, failed to set priority",
     L"Temperatur-Überwachung startet, Priorität konnte nicht gesetzt werden"},
    {&CLanguage::Server_Scanner_StartScanProject, L"Start scanning project", L"Scan startet für Projekt"},
    {&CLanguage::Server_Scanner_NoProjectData,
     L"Project data is not available, Handler cannot start!",
     L"Projektdaten nicht verfügbar, Behandlung kann nicht starten!"},

    {&CLanguage::Client_Common_UnableReadClientXML,
     L"unable to read client XML for project",
     L"Kann Client XML nicht einlesen"},
    {&CLanguage::Client_Common_UnableReadServerXML,
     L"unable to read server XML for project",
     L"Kann Server XML nicht einlesen"},
    {&CLanguage::Client_Common_NoWriteAccess,
     L"no write access on server, file will not be updated",
     L"Kein Schreibzugriff auf Server, Datei wird nicht aktualisiert"},
    {&CLanguage::Client_Common_UnableSetupFolder,
     L"unable to set up folder structure, terminating sync",
     L"Kann Ordner-Struktur nicht aktualisieren, Synchronisierung abgebrochen"},
    {&CLanguage::Client_Common_UnsafeServerName,
     L"name from server refused, it would lead outside the project folder",
     L"Name vom Server abgelehnt, er würde aus dem Projekt-Ordner hinausführen"},
    {&CLanguage::Client_Common_DeletedLocalFile, L"deleted local file", L"lokale Datei wird gelöscht"},
    {&CLanguage::Client_Common_FileHeldBack,
     L"file held back for a later cycle",
     L"Datei für einen späteren Durchlauf zurückgehalten"},
    {&CLanguage::Client_Common_HoldFolderInTheWay,
     L"a folder stands where the file should go",
     L"ein Ordner steht, wo die Datei hingehört"},
    {&CLanguage::Client_Common_HoldFileInTheWay,
     L"a file stands where a folder should go",
     L"eine Datei steht, wo ein Ordner hingehört"},
    {&CLanguage::Client_Common_HoldTooLong,
     L"its name is too long to announce",
     L"ihr Name ist zu lang für die Ankündigung"},
    {&CLanguage::Client_Common_HoldDiscFull,
     L"no disc space for it",
     L"kein Speicherplatz für sie"},
    {&CLanguage::Client_Common_HoldChanged,
     L"it changed after the scan",
     L"sie wurde nach dem Scan geändert"},
    {&CLanguage::Client_Common_HoldStanding,
     L"a link, a special file or a file the scan leaves out stands at its local path",
     L"am lokalen Pfad steht ein Link, eine Spezialdatei oder eine vom Scan ausgelassene Datei"},
    {&CLanguage::Client_Common_HoldNoConflictCopy,
     L"its older copy could not be kept as a conflict copy",
     L"ihre ältere Kopie konnte nicht als Konfliktkopie behalten werden"},
    {&CLanguage::Client_Common_ConflictCopy,
     L"changed on both sides since the last synchronisation, the older copy is kept",
     L"auf beiden Seiten seit der letzten Synchronisierung geändert, die ältere Kopie bleibt erhalten"},
    {&CLanguage::Client_Common_Restored,
     L"deleted on one side but changed on the other since the last synchronisation, copied back",
     L"auf einer Seite gelöscht, auf der anderen seit der letzten Synchronisierung geändert, zurückkopiert"},
    {&CLanguage::Client_Common_RestoredReadOnly,
     L"deleted locally, but the server's folder is read-only: downloaded again",
     L"lokal gelöscht, aber der Ordner auf dem Server ist schreibgeschützt: erneut heruntergeladen"},
    {&CLanguage::Client_Common_FolderKept,
     L"emptied folder kept, it still holds entries that are not synchronised",
     L"geleerter Ordner bleibt, er enthält noch nicht synchronisierte Einträge"},
    {&CLanguage::Client_Common_ClientLooksEmpty,
     L"the client's project folder lists no file, while its baseline lists",
     L"der Projekt-Ordner des Clients enthält keine Datei, seine Basis aber"},
    {&CLanguage::Client_Common_ServerLooksEmpty,
     L"the server's project folder lists no file, while its baseline lists",
     L"der Projekt-Ordner des Servers enthält keine Datei, seine Basis aber"},
    {&CLanguage::Client_Common_LooksEmptyAdvice,
     L"files; nothing was copied or deleted. Is the disc mounted? To start afresh, remove the "
     L"project's \".old\" baselines from the state folder: the next cycle then merges, copying "
     L"both ways and deleting nothing",
     L"Dateien; nichts wurde kopiert oder gelöscht. Ist das Laufwerk eingehängt? Für einen "
     L"Neuanfang die \".old\"-Basisdateien des Projekts aus dem Status-Ordner entfernen: der "
     L"nächste Durchlauf führt dann beide Seiten zusammen, kopiert in beide Richtungen und löscht nichts"},
    {&CLanguage::Client_Common_BaselineCopyFailed,
     L"the baseline could not be renewed, both baselines removed: the next cycle merges, deleting nothing",
     L"die Basis konnte nicht erneuert werden, beide Basisdateien entfernt: der nächste Durchlauf führt zusammen und löscht nichts"},
    {&CLanguage::Client_Common_UnableConnectServer,
     L"unable to connect to server",
     L"Kann nicht mit Server verbinden"},
    {&CLanguage::Client_Common_UnableGetSessionKey,
     L"unable to get a session key",
     L"Kann keinen Sitzungsschlüssel aushandeln"},
    {&CLanguage::Client_Common_LogoutFailed, L"log out failed", L"Logout am Server fehlgeschlagen"},
    {&CLanguage::Client_Common_PrepareServerXML,
     L"preparing server XML result file",
     L"Bereite Server XML vor"},
    {&CLanguage::Client_Common_PrepareFile, L"preparing file", L"Bereite Datei vor"},
    {&CLanguage::Client_Common_PrepareDoneFile,
     L"file prepared, starting transfer",
     L"Datei vorbereitet, starte Transfer"},
    {&CLanguage::Client_Common_NewUpdatedFiles,
     L"New / updated files received",
     L"Neue / aktualisierte Dateien empfangen"},
    {&CLanguage::Client_Common_FileTransmission, L"transmission of file", L"Dateien übertragen"},
    {&CLanguage::Client_Common_WrongCommandID,
     L"answer contains wrong command ID for command",
     L"Die Antwort auf das Kommando enthält eine falsche ID"},
    {&CLanguage::Client_Common_CorruptAnswerID,
     L"answer corrupt for command ID",
     L"Die Antwort auf das Kommando enthält Fehler"},
    {&CLanguage::Client_Common_NoAnswerID,
     L"no answer from server for command ID",
     L"Keine Antwort vom Server erhalten für Kommando"},
    {&CLanguage::Client_Common_UnabaleSendCommandID,
     L"unable to send to server, command ID",
     L"Kann folgendes Kommando nicht an Server senden"},
    {&CLanguage::Client_Common_ServerRescanStarted,
     L"New scan started on server for project",
     L"Erneuter Scan auf Server gestartet für Projekt"},
    {&CLanguage::Client_Common_OpenParallelConnection,
     L"Opening parallel connection for file transfer, slot",
     L"Öffne parallele Verbindung für File-Transfer, Slot"},
    {&CLanguage::Client_Common_CloseParallelConnection,
     L"Closing parallel connection for file transfer, slot",
     L"Schließe parallele Verbindung für File-Transfer, Slot"},
    {&CLanguage::Client_Common_ConnectionRefusedBackup,
     L"Connection refused, Backup running",
     L"Verbindung verweigert, Backup läuft"},
    {&CLanguage::Client_MainDlg_ServerStarting,
     L"Client application starting",
     L"Client Applikation startet"},
    {&CLanguage::Client_MainDlg_ErrorSocketReInit,
     L"Error on network socket re-initialisation!",
     L"Netzwerk Socket konnte nicht neu initialisiert werden!"},
    {&CLanguage::Client_MainDlg_ErrorSocketInit,
     L"Error on network socket initialisation",
     L"Netzwerk Socket konnte nicht initialisiert werden!"},
};

// Feeds both the size check below and TextCount, so a new text needs only its member and its row.
// The check works because the class holds nothing but CString objects: 3 rows would require the
// size of 4, the fourth being LanguageCode. A data member of another type or a virtual method
// would break that sum. Only the number is compared, not which member a row names, so take care
// when copying rows. Their order does not matter for loading, since each row carries its own
// target.
constexpr std::size_t CatalogueSize = std::size(Catalogue);

// Every CString member after LanguageCode has exactly one row.
static_assert(sizeof(CLanguage) == (CatalogueSize + 1) * sizeof(CString),
              "every catalogue member needs a row in the catalogue table");

}  // namespace

// Waits for the web request to end before it returns, so a slow service delays the caller. There
// is no error result: if the country cannot be found out, the texts are loaded in English, and the
// program has a complete set either way.
void CLanguage::Init() {
    CGetWebpage page;
    // Stays empty when the request fails. An empty name matches none of the countries in
    // IsGermanCountry, so failure needs no branch of its own.
    CString country;
    if (page.Read(CGetWebpage::ServiceUrl(CountryPath))) {
        // The country is compared as a whole text later on, so a line end left behind the name
        // would be enough to make Germany look like an unknown country.
        page.TrimBody();
        country = page.GetFullBody();
    }
    // A body of Austria is lowered to austria, matches and loads German; France, an error text or
    // an empty body loads English. Load runs on both ways, so the members are filled whatever the
    // service answered.
    Load(IsGermanCountry(country) ? Language_DE : Language_EN);
}

// Overwrites the language code and each text that has a row, so it may be called again to change
// the language. The change is made member by member: a thread reading at the same time could meet
// a mixture of both languages or a string that is just being replaced, so calls must be kept apart
// from readers.
void CLanguage::Load(CLanguageValue language) {
    // A value other than Language_DE selects English, so a further language would need more than a
    // new enumerator: the table has two text columns, and the choices below are made between two.
    const bool german = language == Language_DE;
    // Set by hand because the code has no row in the table; it is the one extra CString that the
    // size check allows for.
    LanguageCode = german ? L"DE" : L"EN";
    // Member is a pointer to a member, which this->* turns into the actual CString of this object.
    // For the first row the loop assigns erfolgreich or success to Common_Success. Both wordings
    // of a row must carry the same placeholders, as the temperature text does with its %d, because
    // code that formats a text does not see which language was loaded. Some rows are parts of a
    // sentence: Client_Common_LooksEmptyAdvice begins with the word files and continues the two
    // texts that end in a baseline listing, so such rows have to be reworded together.
    for (const Text& text : Catalogue) this->*text.Member = german ? text.German : text.English;
}

// Decides by the English name of the country, not by a country code or a language: DE and
// Deutschland both give false. Switzerland is not in the list and therefore gets English texts.
bool CLanguage::IsGermanCountry(const CString& country) {
    // MakeLower changes the string in place, so it works on a copy and leaves the caller's text as
    // it was.
    CString lower = country;
    lower.MakeLower();
    // Upper and lower case make no difference, so GERMANY matches, but the whole text must be
    // equal: a name with anything before or after it gives false. A country added here must be
    // written in lower case, or it could never match.
    return lower == L"germany" || lower == L"austria" || lower == L"liechtenstein";
}

// Gives read access to the table itself, with both wordings of each row, independent of the
// language that is loaded and usable before Init. The pointer leads to the first row and stays
// valid for the whole run, because the table is a constant with static storage. No closing row
// marks the end, so a loop has to take its bound from TextCount.
const CLanguage::Text* CLanguage::Texts() { return Catalogue; }

// Valid indexes into Texts run from 0 to this number less one. LanguageCode is not counted, as it
// has no row. The value is fixed when the program is built and does not change with Load.
std::size_t CLanguage::TextCount() { return CatalogueSize; }
