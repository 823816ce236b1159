// What the client's objects run in: the settings read at start, the run
// state threads share, the state and temporary folders, the message sink,
// and the pauses and wait limits of the exchanges (CClientTiming). It is
// handed to CProjectScanner and CNetzwerkHandling; the transfer slots and
// project handlers use the client's own.
//
// The client runs in one, Process(): Config, RunState, the folders Config
// names and pMainDlg, each read at the time of use, so what start-up sets
// later is seen. A test or the dev server makes its own, e.g. to scan into
// a state folder of its own. An environment outlives the objects handed it;
// its folders and sink are set before they are, its timing at any time.
#pragma once

#include "Common/Client/CClientTiming.h"
#include "Common/Client/CMainDialog.h"
#include "Common_Linux/CString.h"

class CConfig;
class CRunState;

class CClientEnvironment {
public:
    // The environment of the client itself.
    static CClientEnvironment& Process();

    CClientEnvironment(const CConfig& Settings, CRunState& State);
    CClientEnvironment(const CClientEnvironment&) = delete;
    CClientEnvironment& operator=(const CClientEnvironment&) = delete;

    const CConfig& Settings() const { return ReadSettings; }
    CRunState& State() const { return SharedState; }
    CClientTiming& Timing() { return Pauses; }
    const CClientTiming& Timing() const { return Pauses; }

    // Scan results and baselines: the settings' state folder unless set.
    CString StateFolder() const;
    void SetStateFolder(const CString& Folder) { OwnStateFolder = Folder; }
    // Transfer files: the settings' temporary folder unless set.
    CString TempFolder() const;
    void SetTempFolder(const CString& Folder) { OwnTempFolder = Folder; }
    // Where log lines and notices go: pMainDlg unless set; may be null
    // (nobody listens).
    CMainDialog* Sink() const;
    void SetSink(CMainDialog* Dialog) { OwnSink = Dialog; }

private:
    const CConfig& ReadSettings;
    CRunState& SharedState;
    CClientTiming Pauses;
    CString OwnStateFolder;
    CString OwnTempFolder;
    CMainDialog* OwnSink = nullptr;
};
