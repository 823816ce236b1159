// The user configuration file "VUSK-<project>_<user>.xml" that the first-
// time setup writes into the working folder and from which the client
// installation and the android, user and updateserver commands read. Root
// "Client_PreConfiguration", one text element per value in a fixed order.
// The global key, the remote password and the user password are stored in
// the password encoding of the client configuration, which any reader of
// the program can undo, so the file is readable by its owner only (0600)
// from its first byte and replaced atomically; a file it replaces is kept
// as "<name>.bak".
#pragma once

#include <cstddef>
#include <string>

#include "Common/XML/CXML.h"
#include "Common_Linux/CString.h"

class CSetupContext;

struct CUserConfiguration {
    CString Server;
    int ListenPort = 0;
    CString GlobalKey;       // plain; encoded when written
    CString PasswordRemote;  // plain; encoded when written
    bool IsVM = false;
    CString WWWPort;
    CString RelayServiceIdentifier;
    CString Projectname;
    CString Username;
    CString Userpassword;    // plain; encoded when written
};

class CUserConfigFile {
public:
    static const wchar_t* const Root;

    // "VUSK-%s_%s.xml": every space, and every slash (which would name a
    // folder), becomes "_"; the values inside the file keep them.
    static CString FileName(const CString& Projectname, const CString& Username);
    // Creates or replaces the file; false when it could not be written.
    static bool Write(const std::string& Path, const CUserConfiguration& Values);
    // An existing file at Path (the only copy of another server's key,
    // perhaps) is moved to "<Path>.bak", owner-only, replacing an older
    // one. Kept tells whether there was one; false, with Reason, when it
    // exists and could not be moved (then nothing may replace it).
    static bool KeepEarlier(const std::string& Path, bool& Kept, std::string& Reason);

    bool Load(const std::string& Path) { return Xml.LoadFile(CString::FromUtf8(Path)); }
    // Loads the file named by the command's argument Position; prints
    // "Unable to load XML configuration" and why (path and reason) when it
    // cannot.
    bool LoadArgument(const CSetupContext& Context, std::size_t Position = 1);
    bool LoadNamed(const CSetupContext& Context, const CString& Name);
    // The text of one element below the root; empty when missing.
    CString Value(const wchar_t* Element) { return Xml.GetStringValue(1, Element, Root); }
    // An encoded element, decoded; empty when missing or not decodable.
    CString Secret(const wchar_t* Element);
    bool IsVM() { return Xml.GetBoolValue(1, L"IsVM", false, Root); }

private:
    CXML Xml;
};
