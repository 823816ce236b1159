/*
 * Turns the user configuration into the address of the administration page and hands it to
 * xdg-open. Run loads the file first, PageAddress then reads the values and builds the text, and
 * an empty address tells Run that a required value is missing.
 */
#include "Linux/Setup/CUserCommand.h"

#include "Common_Linux/CGetWebpage.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CPasswordCommand.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CUserConfigFile.h"

bool CUserCommand::Run(CSetupContext& Context) {
    CUserConfigFile file;
    if (Context.AnswersHelp(1, {"Usage: ./vusksetup user <personal xml config file>"}) || !file.LoadArgument(Context)) return true;
    const CString address = PageAddress(file);
    if (address.IsEmpty()) {
        Context.Print("XML configuration inclomplete");
        return true;
    }
    Context.Runner().Start("xdg-open", address.ToUtf8());
    return true;
}

CString CUserCommand::PageAddress(CUserConfigFile& File) {
    const CString server = File.Value(L"Server"), listenPort = File.Value(L"ListenPort"),
                  webPort = File.Value(L"WWWPort"), project = File.Value(L"Projectname"),
                  identifier = File.Value(L"RelayServiceIdentifier"),
                  user = File.Value(L"Username"), password = File.Secret(L"Userpassword");
    // Secret gives an empty text for a password that cannot be decoded, so that counts as missing
    // too. The two ports are not required.
    for (const CString* required : {&server, &project, &identifier, &user, &password})
        if (required->IsEmpty()) return CString();
    // The password enters the address as its hash, not as plain text.
    const std::pair<const wchar_t*, CString> query[] = {
        {L"id", identifier},
        {L"project", project},
        {L"user", user},
        {L"pw", CPasswordCommand::Hash(password)},
        {L"vm", File.IsVM() ? L"true" : L"false"},
        {L"webport", webPort},
        {L"server", server},
        {L"port", listenPort},
    };
    CString address = L"http://";
    address += server;
    address += L":";
    address += webPort;
    address += L"/vusk/user/index.php";
    // The first field follows a question mark and the later ones an ampersand, as in
    // ?id=7&project=Home.
    const wchar_t* joint = L"?";
    for (const auto& entry : query) {
        address += joint;
        address += entry.first;
        address += L"=";
        address += CGetWebpage::UrlEncode(entry.second);
        joint = L"&";
    }
    return address;
}
