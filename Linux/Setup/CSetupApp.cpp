#include "Linux/Setup/CSetupApp.h"

#include <clocale>
#include <vector>

#include "Common/CLanguage.h"
#include "Linux/Setup/CSetupChecks.h"
#include "Linux/Setup/CSetupCommandTable.h"

namespace {

const char* const GeneralHelp[] = {
    "Usage: ./vusksetup command [options] ...",
    "Commands:",
    " wifi\t\tconfigure wifi of the RasPi server",
    " initial_real\tfirst time setup of a 'real' RasPi server",
    " initial_vm\tfirst time setup of a virtual RasPi server",
    " client\t\tconfigure the Linux client",
    " android\tconfigure the Android client",
    " updateserver\tupdate the RasPi server",
    " user\t\trun user handling",
    " password\tconvert plain password to encrypted / hashed",
    " --help\t\tshow this help",
    " --version\tshow version info",
    "\nYou may add '--help' to any command to get more help on the command.",
};

}  // namespace

int CSetupApp::Run(int argc, const char* const* argv) {
    std::setlocale(LC_ALL, "en_US.UTF-8");
    std::vector<CString> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(CString::FromUtf8(argv[i]));
    const CString identifier =
        arguments.empty() ? CString() : CSetupChecks::MakeRunIdentifier();
    CSetupContext context(Environment, arguments, identifier);
    context.Print("Zelvane - Setup");
    bool showHelp = true;
    if (!arguments.empty()) {
        Language.Init();  // only the protocol layer's texts come from it
        const CSetupChecks::VersionResult version = CSetupChecks::CheckSetupVersion(identifier);
        CSetupChecks::CheckOpenSSL(context);
        showHelp = false;
        if (!Dispatch(context, version.InternetOK, version.SetupAktuell, showHelp)) showHelp = true;
    }
    if (showHelp) PrintHelp(context);
    std::fflush(Environment.Out);
    return 0;
}

bool CSetupApp::Dispatch(CSetupContext& Context, bool InternetOK, bool SetupAktuell,
                         bool& ShowHelp) {
    const CString& word = Context.Arguments()[0];
    if (CSetupContext::IsHelp(word)) {
        ShowHelp = true;
        return true;
    }
    if (word == L"--version" || word == L"-version") {
        CString line;
        line.Format(L"Version: %02.2f", ProgramVersion);
        Context.Print(line);
        return true;
    }
    if (!SetupAktuell) {
        Context.Print(InternetOK ? "setup outdated, please update :-("
                                 : "no internet connection, unable to proceed :-(");
        return false;
    }
    const CSetupCommand* command = CSetupCommandTable::Find(Context.Arguments());
    return command && command->Run && command->Run(Context);
}

void CSetupApp::PrintHelp(const CSetupContext& Context) {
    for (const char* line : GeneralHelp) Context.Print(line);
}
