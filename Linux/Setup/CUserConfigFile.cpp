/*
 * Writes and reads the user configuration file and moves an earlier one out of the way. Write
 * encodes the three secrets and Secret decodes them again; both sides use the same Root and
 * element names, so a rename must be made in both. KeepEarlier is a separate step that Write does
 * not call, so it has to run before Write replaces a file.
 */
#include "Linux/Setup/CUserConfigFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "Common/Crypto/UserPassword.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupFiles.h"

namespace {

constexpr mode_t OwnerOnly = 0600;

}  // namespace

const wchar_t* const CUserConfigFile::Root = L"Client_PreConfiguration";

CString CUserConfigFile::FileName(const CString& Projectname, const CString& Username) {
    CString name;
    name.Format(L"VUSK-%s_%s.xml", Projectname.toWChar(), Username.toWChar());
    // Works on the finished name: project "My Home" and user "a/b" give "VUSK-My_Home_a_b.xml".
    // Different names can therefore meet in one file name, such as "a b" and "a_b".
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
    // Set before the file is created, so that it is never readable by others.
    xml.SetFileMode(CXML::OwnerOnlyMode);
    if (!xml.CreateNewFile(CString::FromUtf8(Path), Root)) return false;
    bool inserted = true;
    // The insert stands before &&, so one failed element does not skip the rest, yet the result
    // stays false.
    for (const auto& element : elements)
        inserted = xml.InsertStringValue(1, element.first, element.second, Root) && inserted;
    return xml.SaveFile() && inserted;
}

CString CUserConfigFile::Secret(const wchar_t* Element) {
    return DecryptUserpassword(Value(Element));
}

bool CUserConfigFile::KeepEarlier(const std::string& Path, bool& Kept, std::string& Reason) {
    Kept = false;
    struct stat st {};
    // lstat looks at a link itself, so even a dangling link is moved, and its target is left
    // alone.
    if (::lstat(Path.c_str(), &st) != 0) return true;
    const std::string backup = Path + ".bak";
    // Owner-only before it moves: it may hold a key in the reversible encoding.
    if (S_ISREG(st.st_mode) && ::chmod(Path.c_str(), OwnerOnly) != 0) {
        Reason = CSetupFiles::Reason(Path, errno);
        return false;
    }
    // rename replaces an older backup, so only the latest earlier file survives.
    if (::rename(Path.c_str(), backup.c_str()) != 0) {
        Reason = CSetupFiles::Reason(backup, errno);
        return false;
    }
    Kept = true;
    return true;
}

bool CUserConfigFile::LoadArgument(const CSetupContext& Context, std::size_t Position) {
    return LoadNamed(Context, Context.Argument(Position));
}

bool CUserConfigFile::LoadNamed(const CSetupContext& Context, const CString& Name) {
    const std::string path = Context.Path(Name);
    if (Load(path)) return true;
    Context.Print("Unable to load XML configuration");
    // Uses the parser error left in Xml by the Load above, so no other load may come between.
    Context.Print(CSetupFiles::LoadFailure(path, Xml));
    return false;
}
