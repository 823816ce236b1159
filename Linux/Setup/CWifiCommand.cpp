/*
 * Runs the three wifi sub-commands, which pass data to each other only through wifi.xml. Run picks
 * one by the argument at SubCommandAt; Scan stores the names it found, and List and Generate read
 * them back through LoadList. A scan therefore has to come first, and the ids that List shows are
 * positions in that file, so a new scan can change which network an id means. Generate ends the
 * chain by turning one id and a password into wpa.conf.
 */
#include "Linux/Setup/CWifiCommand.h"

#include <string>
#include <vector>

#include "Common_Linux/CEscapedText.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupOptions.h"
#include "Linux/Setup/CWifiFiles.h"
#include "Linux/Setup/CWifiScanner.h"

namespace {

const char* const ListFile = "wifi.xml";
const char* const WpaFile = "wpa.conf";
constexpr std::size_t SubCommandAt = 1;
constexpr std::size_t SubHelpAt = 2;

// The list file, or an empty list after saying that it could not be read.
std::vector<std::string> LoadList(const CSetupContext& Context) {
    std::vector<std::string> names;
    std::string failure;
    // A failed load yields an empty list, so callers cannot tell it from a file without networks;
    // the reason is already printed by then.
    if (!CWifiFiles::ReadList(Context.Path(ListFile), names, failure)) {
        Context.Print("Unable to load XML configuration");
        Context.Print(failure);
    }
    return names;
}

void PrintCounted(const CSetupContext& Context, const wchar_t* Before, std::size_t Count) {
    CString line;
    // Before brings its own trailing blank: L"found " and 3 give "found 3 network(s):".
    line.Format(L"%s%d network(s):", Before, static_cast<int>(Count));
    Context.Print(line);
}

}  // namespace

bool CWifiCommand::Run(CSetupContext& Context) {
    if (Context.IsHelpAt(SubCommandAt)) {
        Context.PrintLines({"Usage: ./vusksetup wifi -scan ...\t\tscan for network and generate a list",
                             "Usage: ./vusksetup wifi -list\t\t\tshow list of networks (previously scanned)",
                             "Usage: ./vusksetup wifi -generate ...\t\tgenerate configuration"});
        return true;
    }
    const CString sub = Context.Argument(SubCommandAt);
    const bool help = Context.IsHelpAt(SubHelpAt);
    bool recognised = false;
    if (sub == L"-scan") {
        recognised = true;
        if (help) Context.Print("Usage: ./vusksetup wifi -scan -adapter <name of wifi adapter>");
        else Scan(Context);
    }
    if (sub == L"-list") {
        recognised = true;
        if (help) Context.Print("Usage: ./vusksetup wifi -list <name of xml config file>");
        else List(Context);
    }
    if (sub == L"-generate") {
        recognised = true;
        if (help)
            Context.PrintLines({"Usage: ./vusksetup wifi -generate -id <id of SSID> -password '<wifi password>'",
                                 "Use single quotation marks for the wifi password!"});
        else Generate(Context);
    }
    // True means that the word was known, not that the work succeeded: a -generate with incomplete
    // parameters also ends here with true.
    return recognised;
}

void CWifiCommand::Scan(CSetupContext& Context) {
    const CString adapter = CSetupOptions(Context.Arguments(), {L"-adapter"}).Get(L"-adapter");
    if (adapter.IsEmpty()) return Context.Print("incomplete parameters");
    Context.Print("scanning for networks...");
    // The limit equals the cap that ReadList puts on its count, so no name written here is out of
    // reach of -list and -generate.
    const std::vector<std::string> names = Context.Scanner().Scan(adapter, CWifiFiles::MaxNetworks);
    // Returning before the write keeps the former wifi.xml when nothing was found.
    if (names.empty()) return Context.Print("no networks found");
    PrintCounted(Context, L"found ", names.size());
    // A name from the air must not send the terminal commands.
    for (const std::string& name : names) Context.Print(CEscapedText::Escape(name));
    Context.Print(CWifiFiles::WriteList(Context.Path(ListFile), names)
                      ? "list of networks written to XML"
                      : "failed to write XML");
}

void CWifiCommand::List(CSetupContext& Context) {
    const std::vector<std::string> names = LoadList(Context);
    if (names.empty()) return;
    PrintCounted(Context, L"total ", names.size());
    Context.Print("id\tname");
    // Ids start at 1, so names[0] is shown as 1; Generate takes the 1 off again.
    for (std::size_t i = 0; i < names.size(); ++i)
        Context.Print(std::to_string(i + 1) + "\t" + CEscapedText::Escape(names[i]));
}

void CWifiCommand::Generate(CSetupContext& Context) {
    const CSetupOptions options(Context.Arguments(), {L"-id", L"-password"});
    const CString id = options.Get(L"-id");
    const CString password = options.Get(L"-password");
    if (id.IsEmpty() || password.IsEmpty()) return Context.Print("incomplete parameters");
    // Never written into the file: its line breaks would add settings.
    if (!CWifiFiles::IsValidPassword(password.ToUtf8()))
        return Context.Print("the wifi password must be 8 to 63 printable ASCII characters or 64 "
                             "hexadecimal digits; nothing written");
    const std::vector<std::string> names = LoadList(Context);
    const int chosen = CSetupOptions::Number(id);
    // The lower bound matters for 0, which would pass the size test and index before the first
    // name. With three names, 1 to 3 are accepted and 3 picks names[2]. After a failed load the
    // list is empty, so no id is valid.
    if (chosen < 1 || static_cast<std::size_t>(chosen) > names.size())
        return Context.Print("invalid ID");
    if (!CWifiFiles::WriteWpaConfiguration(Context.Path(WpaFile), names[chosen - 1],
                                           password.ToUtf8()))
        return Context.Print("unable to write 'wpa.conf'");
    Context.Print("setup has written local 'wpa.conf'");
    Context.Print("copy to USB stick and insert in RasPi");
}
