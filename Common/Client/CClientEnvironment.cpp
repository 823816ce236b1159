/*
 * Answers each folder or sink request with the environment's own value if one is set, otherwise
 * with the client's global one.
 */
#include "Common/Client/CClientEnvironment.h"

#include "Common/Client/CConfig.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/ClientGlobals.h"

CClientEnvironment& CClientEnvironment::Process() {
    // Built on the first call and holding references, so later changes to Config and RunState show
    // through.
    static CClientEnvironment environment(Config, RunState);
    return environment;
}

CClientEnvironment::CClientEnvironment(const CConfig& Settings, CRunState& State)
    : ReadSettings(Settings), SharedState(State) {}

CString CClientEnvironment::StateFolder() const {
    return OwnStateFolder.IsEmpty() ? ReadSettings.StateFolder : OwnStateFolder;
}

CString CClientEnvironment::TempFolder() const {
    return OwnTempFolder.IsEmpty() ? ReadSettings.TempFolder : OwnTempFolder;
}

CMainDialog* CClientEnvironment::Sink() const { return OwnSink != nullptr ? OwnSink : pMainDlg; }
