/*
 * Turns the process arguments into the run of one command. Run converts them to wide text, checks
 * the program's version, and lets Dispatch pick the command from the first word; the general help
 * follows when there is no word or Dispatch returns false. The exit code reports only arguments
 * that could not be read: a failed command shows in its printed lines and still ends with 0.
 */
#include "Linux/Setup/CSetupApp.h"

#include <clocale>
#include <string>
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
    SelectLocale();
    std::vector<CString> arguments;
    // 0 can stand for "none", because the loop starts at 1 and leaves out the program name.
    int refused = 0;  // argv index of the first argument that is not UTF-8
    for (int i = 1; i < argc; ++i) {
        CString argument;
        if (!CString::FromUtf8Exact(argv[i], argument) && refused == 0) refused = i;
        arguments.push_back(argument);
    }
    const CString identifier =
        arguments.empty() || refused ? CString() : CSetupChecks::MakeRunIdentifier();
    CSetupContext context(Environment, arguments, identifier);
    context.Print("Zelvane - Setup");
    // Ends the run before the version check and before a command could work with a damaged value.
    if (refused) {
        context.Print(RefusedArgument(argv, refused));
        std::fflush(Environment.Out);
        return ExitUsage;
    }
    bool showHelp = true;
    if (!arguments.empty()) {
        Language.Init();  // only the protocol layer's texts come from it
        // Done for every command word, but the result matters only to commands that get past the
        // help and version answers in Dispatch.
        const CSetupChecks::VersionResult version = CSetupChecks::CheckSetupVersion(identifier);
        CSetupChecks::CheckOpenSSL(context);
        showHelp = false;
        if (!Dispatch(context, version, showHelp)) showHelp = true;
    }
    if (showHelp) PrintHelp(context);
    std::fflush(Environment.Out);
    return 0;
}

// Every conversion between the arguments, the files and wide text needs a
// UTF-8 locale; C.UTF-8 is there where en_US.UTF-8 was never generated.
void CSetupApp::SelectLocale() {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
}

// Names the argument by its option, never by its value: it may be a password.
std::string CSetupApp::RefusedArgument(const char* const* argv, int Index) {
    std::string which = "argument " + std::to_string(Index);
    // Index 1 is the command word, so an option's value can stand at 3 at the earliest: in
    // "vusksetup initial_real -project X", X is argument 3 and its option argument 2.
    if (Index >= 3 && argv[Index - 1][0] == '-') which += std::string(" (the value of ") + argv[Index - 1] + ")";
    return which + " is not valid UTF-8 text; set the terminal to UTF-8 and type it again";
}

bool CSetupApp::Dispatch(CSetupContext& Context, const CSetupChecks::VersionResult& Version,
                         bool& ShowHelp) {
    const CString& word = Context.Arguments()[0];
    // Help and version are answered before the version result is looked at, so they work with an
    // outdated program and without a connection.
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
    if (!Version.SetupAktuell) {
        Context.Print(Version.InternetOK ? "setup outdated, please update :-("
                                         : "no internet connection, unable to proceed :-(");
        if (!Version.Failure.empty()) Context.Print(Version.Failure);
        return false;
    }
    const CSetupCommand* command = CSetupCommandTable::Find(Context.Arguments());
    // False for an unknown word, an entry without a function, or a command that refuses its
    // parameters; in each case Run prints the general help.
    return command && command->Run && command->Run(Context);
}

void CSetupApp::PrintHelp(const CSetupContext& Context) {
    for (const char* line : GeneralHelp) Context.Print(line);
}
