/*
 * Carries the first-time setup from the command line to a configured server. Start checks the
 * parameters before anything is contacted; Run then locates the server and gathers one
 * CUserConfiguration from the parameters and the server's replies. ConfigureFirstProject writes
 * that configuration to a file and only then transmits it. The global key fetched in ReadServer is
 * needed by the later commands and counts in the second size check, so these steps cannot change
 * places. Past the parameter check, failures show only as printed lines, not in the result of
 * RunReal or RunVirtual.
 */
#include "Linux/Setup/CInitialSetupCommand.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "Common_Linux/CGetWebpage.h"
#include "Linux/Setup/CServerLocator.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupFiles.h"
#include "Linux/Setup/CSetupOptions.h"
#include "Linux/Setup/CUserConfigFile.h"

namespace {

const char* const Unfinished = "unable to finish initial setup :-(";
const char* const AlreadyDone = "initial setup was already done";
const char* const LengthRestrictions = "check length restrictions of parameters (see manual)";
const char* const VersionQuery = "/helper/getappversion.php";
// Size of the buffer that CommandGetServerVersion fills; NoticeUpdate evaluates just the first two
// bytes.
constexpr std::size_t VersionBytes = 5;
const char* const UsageReal =
    "Usage: ./vusksetup initial_real -project '<project name>' -user '<user name>' -password '<password>'";
const char* const UsageVirtual =
    "Usage: ./vusksetup initial_vm -xml <name of pre-config XML file> -project '<project name>' -user '<user name>' -password '<password>'";
const char* const QuoteNote = "Use single quotation marks for project / username and password!";

}  // namespace

bool CInitialSetupCommand::RunReal(CSetupContext& Context) { return Start(Context, false); }

bool CInitialSetupCommand::RunVirtual(CSetupContext& Context) { return Start(Context, true); }

bool CInitialSetupCommand::Start(const CSetupContext& Context, bool Virtual) {
    if (Context.AnswersHelp(1, {Virtual ? UsageVirtual : UsageReal, QuoteNote})) return true;
    Parameters values;
    if (!ReadParameters(Context, Virtual, values)) return false;
    // The outcome of Run is not passed on: the parameters were usable, and a false result would
    // make CSetupApp add the general help below the messages already printed.
    Run(Context, values, Virtual);
    return true;
}

bool CInitialSetupCommand::ReadParameters(const CSetupContext& Context, bool Virtual,
                                          Parameters& Values) {
    // -xml is accepted for a real server too, but its value is checked and used only for a virtual
    // one.
    const CSetupOptions options(Context.Arguments(), {L"-project", L"-user", L"-password", L"-xml"});
    Values.Projectname = options.Get(L"-project");
    Values.Username = options.Get(L"-user");
    Values.Userpassword = options.Get(L"-password");
    Values.PreConfig = options.Get(L"-xml");
    struct Check {
        const CString& Value;
        int Limit;
    };
    // Each Check refers to a member of Values instead of copying it. The limits count characters;
    // bytes are left to FitsRequest.
    std::vector<Check> checks = {{Values.Projectname, MaxNameLength},
                                 {Values.Username, MaxNameLength},
                                 {Values.Userpassword, MaxNameLength}};
    if (Virtual) checks.push_back({Values.PreConfig, MaxPreConfigNameLength});
    bool complete = true, within = true;
    for (const auto& check : checks) {
        // Two separate flags, because an empty value passes the length test and must still be
        // reported as missing.
        complete = complete && !check.Value.IsEmpty();
        within = within && check.Value.GetLength() <= check.Limit;
    }
    // Prints one kind of complaint at most: a missing value comes before an overlong one, and
    // bytes are counted only when both tests pass. The byte test is not covered by the character
    // limit: three values of 30 euro signs, 3 bytes each, are within 30 characters but take 270
    // bytes, more than the 231 available.
    if (!complete) Context.Print("incomplete parameters");
    else if (!within) Context.Print(LengthRestrictions);
    // The server's key and e-mail come later and can only add to this.
    else within = FitsRequest(Context, {{"-project", Values.Projectname},
                                        {"-user", Values.Username},
                                        {"-password", Values.Userpassword}});
    return complete && within;
}

bool CInitialSetupCommand::FitsRequest(const CSetupContext& Context,
                                       std::initializer_list<SizedValue> Values) {
    // Counting starts with the header, so the sum compares directly with the size of the whole
    // request, and a sum equal to the maximum still fits. The messages below subtract the header
    // again, so the owner reads text bytes only.
    std::size_t bytes = CNetzwerkHandlingSetup::ConfigurationHeaderBytes;
    for (const SizedValue& value : Values) bytes += value.Value.ToUtf8().size();
    if (bytes <= CNetzwerkHandlingSetup::MaxConfigurationBytes) return true;
    const std::size_t header = CNetzwerkHandlingSetup::ConfigurationHeaderBytes;
    Context.Print(LengthRestrictions);
    Context.Print("the server's configuration request holds " +
                  std::to_string(CNetzwerkHandlingSetup::MaxConfigurationBytes - header) +
                  " bytes of text, these values take " + std::to_string(bytes - header) +
                  " (a letter outside ASCII takes 2 to 4 bytes):");
    for (const SizedValue& value : Values) {
        Context.Print(std::string(value.Name) + ": " + std::to_string(value.Value.ToUtf8().size()) +
                      " bytes (" + std::to_string(value.Value.GetLength()) + " characters)");
    }
    return false;
}

void CInitialSetupCommand::Run(const CSetupContext& Context, const Parameters& Values, bool Virtual) {
    CFoundServer server;
    const CServerLocator::Result located =
        Virtual ? CServerLocator::FindVirtual(Context, Values.PreConfig, server)
                : CServerLocator::FindReal(Context, server);
    // FindVirtual has already printed why the pre-configuration could not be used.
    if (located == CServerLocator::Result::Unusable) return;
    if (located == CServerLocator::Result::NotFound) {
        Context.Print("unable to get local IP address\ninitial setup already done?");
        // Filled only when the address query itself failed; candidates or a virtual server that do
        // not answer the ping leave it empty.
        if (!server.Failure.empty()) Context.Print(server.Failure);
        return;
    }

    CUserConfiguration configuration;
    configuration.Server = server.Address;
    configuration.ListenPort = server.Port;
    configuration.IsVM = Virtual;
    // FindReal does not set WWWPort, so a real server gets the standard HTTP port here.
    configuration.WWWPort = Virtual ? server.WWWPort : CString(L"80");
    configuration.Projectname = Values.Projectname;
    configuration.Username = Values.Username;
    configuration.Userpassword = Values.Userpassword;
    std::uint8_t version[VersionBytes] = {};
    // ReadServer has printed the cause; this adds the closing line. Nothing has been written or
    // sent to the server as configuration at this point.
    if (!ReadServer(Context, server, configuration, version)) return Context.Print(Unfinished);
    NoticeUpdate(Context, version);
    if (!ConfigureFirstProject(Context, server, configuration)) Context.Print(Unfinished);
}

// Runs all queries over one connection as a chain in which each step needs the one before: the key
// data unscrambles the global key, and the global key is then passed to the three commands that
// follow. The first failure skips the rest and leaves its message in failure.
bool CInitialSetupCommand::ReadServer(const CSetupContext& Context, const CFoundServer& Server,
                                      CUserConfiguration& Values, std::uint8_t* Version) {
    CNetzwerkHandlingSetup net;
    net.InitSocket(nullptr);
    const char* failure = nullptr;
    if (!Context.Connect(net, Server.Address, Server.Port))
        failure = "unable to connect to RasPi for configuration";
    else if (!net.GetGlobalKey(Values.GlobalKey, Server.KeyData))
        failure = "unable to read key from RasPi";
    else if (!net.CommandGetRemotePassword(Values.PasswordRemote, Values.GlobalKey))
        failure = "unable to read remote password from RasPi";
    else if (!net.CommandGetServerVersion(Version, Values.GlobalKey))
        failure = "unable to read server version from RasPi";
    else if (!net.CommandGetServerIdentifier(Values.RelayServiceIdentifier, Values.GlobalKey))
        failure = "unable to read machine identifier from RasPi";
    // Reached on every path, after a failed step as well, which is why the chain records a message
    // instead of returning.
    net.Disconnect();
    if (failure) Context.Print(failure);
    return failure == nullptr;
}

int CInitialSetupCommand::CurrentVersion(const CString& Answer) {
    const std::string text = Answer.ToUtf8();
    // Empty text has to be refused here: strtod would convert nothing and leave end at the start,
    // which the comparison below would take for a complete number.
    if (text.empty() || text.size() > static_cast<std::size_t>(CSetupOptions::MaxNumberText))
        return -1;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The first test refuses trailing text such as "6.21a". The second is written as a negation so
    // that it refuses NaN along with negative numbers, since every comparison with NaN is false.
    if (end != text.c_str() + text.size() || !(value >= 0)) return -1;
    // The added half hundredth turns truncation into rounding. 4.35 * 100 gives 434.99999999999994
    // in binary floating point and would be cut to 434; (4.35 + 0.005) * 100 is about 435.5 and
    // gives 435.
    return static_cast<int>((value + 0.005) * 100);
}

// Information only: a failed query or an unreadable answer (-1) prints nothing, and the setup goes
// on either way.
void CInitialSetupCommand::NoticeUpdate(const CSetupContext& Context, const std::uint8_t* Version) {
    CGetWebpage page;
    if (!page.Read(CGetWebpage::ServiceUrl(CString::FromUtf8(VersionQuery)))) return;
    page.TrimBody();
    const int current = CurrentVersion(page.GetFullBody());
    // Brings both versions to the same scale: bytes 6 and 21 give 621, so an answer of "6.25",
    // read as 625, prints the notice, while "6.21" does not.
    const int server = static_cast<std::int8_t>(Version[0]) * 100 + static_cast<std::int8_t>(Version[1]);
    if (current >= 0 && server < current) Context.Print("server update available - will be updated");
}

bool CInitialSetupCommand::ConfigureFirstProject(const CSetupContext& Context,
                                                 const CFoundServer& Server,
                                                 const CUserConfiguration& Values) {
    Context.Print("trying to configure initial project");
    CString project, user, group, realname, email;
    bool done = false;
    {
        // Asks for the project state and the e-mail over a connection that is closed before the
        // file is written. If connecting fails, done stays false and email empty, and the run
        // continues; the second connection below then decides.
        CNetzwerkHandlingSetup net;
        const CString globalKeyDummy;  // the server answers this command with the empty key
        if (Context.Connect(net, Server.Address, Server.Port))
            net.CommandGetFirstProject(project, user, group, realname, email, globalKeyDummy, done);
        net.Disconnect();
    }
    if (done) {
        Context.Print(AlreadyDone);
        return false;
    }
    // No file for a server that could never take the configuration.
    if (!FitsRequest(Context, {{"-project", Values.Projectname},
                               {"-user", Values.Username},
                               {"-password", Values.Userpassword},
                               {"the server's global key", Values.GlobalKey},
                               {"the administrator's e-mail (from the server)", email}}))
        return false;
    // From here on the file exists, and it stays in place when one of the later steps fails.
    std::string path;
    if (!WriteUserFile(Context, Values, path)) return false;

    CNetzwerkHandlingSetup net;
    if (!Context.Connect(net, Server.Address, Server.Port)) {
        Context.Print("failed to connect for configuration transmission");
        return false;
    }
    const bool accepted = net.CommandSetRaspiConfig(Values.GlobalKey, Values.Projectname,
                                                    Values.Username, Values.Userpassword, email, done);
    net.Disconnect();
    if (!accepted) {
        // done is passed to CommandSetRaspiConfig as well, so a server configured since the first
        // question is told apart from a failed transmission.
        Context.Print(done ? AlreadyDone : "failed to transmit configuration");
        return false;
    }
    Context.Print("configuration transmitted to RasPi - success :-)");
    // The path is quoted because this line is meant to be copied into a shell.
    Context.Print("next, as root: sudo vusksetup client -configure -xml " +
                  CSetupFiles::ShellQuoted(path) + " -folder <project folder> -linuxname <account>");
    return true;
}

// Written before the server is asked: were its answer lost, the new key
// would be lost with it. An earlier file of that name is kept as ".bak".
bool CInitialSetupCommand::WriteUserFile(const CSetupContext& Context,
                                         const CUserConfiguration& Values, std::string& Path) {
    const CString name = CUserConfigFile::FileName(Values.Projectname, Values.Username);
    // Absolute, because the printed follow-up command may be run from another folder.
    Path = CSetupFiles::Absolute(Context.Path(name));
    bool kept = false;
    std::string reason;
    // The order protects the earlier file: when KeepEarlier fails, Write is not reached and
    // nothing is overwritten.
    if (!CUserConfigFile::KeepEarlier(Path, kept, reason) ||
        !CUserConfigFile::Write(Path, Values)) {
        Context.Print("failed to create user config XML");
        Context.Print(reason.empty() ? CSetupFiles::Reason(Path, errno) : reason);
        return false;
    }
    CString created = L"created user config XML: ";
    created += name;
    Context.Print(created);
    Context.Print("full path: " + Path);
    if (kept) Context.Print("the earlier file of that name is kept as " + Path + ".bak");
    return true;
}
