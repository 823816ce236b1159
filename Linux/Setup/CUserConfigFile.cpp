#include "Linux/Setup/CUserConfigFile.h"

#include "Common/Crypto/UserPassword.h"
#include "Linux/Setup/CSetupContext.h"

const wchar_t* const CUserConfigFile::Root = L"Client_PreConfiguration";

CString CUserConfigFile::FileName(const CString& Projectname, const CString& Username) {
    CString name;
    name.Format(L"VUSK-%s_%s.xml", Projectname.toWChar(), Username.toWChar());
    for (const wchar_t* unsafe : {L" ", L"/"}) name.Replace(unsafe, L"_");
    return name;
}

bool CUserConfigFile::Write(const std::string& Path, const CUserConfiguration& Values) {
    CString port;
    port.Format(L"%d", Values.ListenPort);
    const std::pair<const wchar_t*, CString> elements[] = {
        {L"Server", Values.Server},
        {L"ListenPort", port},
        {L"GlobalKey", EncryptUserpassword(Values.GlobalKey)},
        {L"PasswordRemote", EncryptUserpassword(Values.PasswordRemote)},
        {L"IsVM", Values.IsVM ? L"true" : L"false"},
        {L"WWWPort", Values.WWWPort},
        {L"RelayServiceIdentifier", Values.RelayServiceIdentifier},
        {L"Projectname", Values.Projectname},
        {L"Username", Values.Username},
        {L"Userpassword", EncryptUserpassword(Values.Userpassword)},
    };
    CXML xml;
    xml.SetFileMode(CXML::OwnerOnlyMode);
    if (!xml.CreateNewFile(CString::FromUtf8(Path), Root)) return false;
    bool inserted = true;
    for (const auto& element : elements)
        inserted = xml.InsertStringValue(1, element.first, element.second, Root) && inserted;
    return xml.SaveFile() && inserted;
}

CString CUserConfigFile::Secret(const wchar_t* Element) {
    return DecryptUserpassword(Value(Element));
}

bool CUserConfigFile::LoadArgument(const CSetupContext& Context, std::size_t Position) {
    if (Load(Context.Path(Context.Argument(Position)))) return true;
    Context.Print("Unable to load XML configuration");
    return false;
}
