// What the dev server reports to the setup tool, read from the "Setup"
// section of its configuration file: the server's identifier, software
// version and remote password, the key data with which it scrambles the
// global key, its first project with the administrator, and whether its
// initial setup has been done. Values that could not travel in their answer
// frame are refused when the file is read.
#pragma once

#include <cstdint>

#include "Common_Linux/CString.h"

class CXML;

struct CDevSetupConfig {
    static constexpr int KeyDataLength = 16;

    CString Identifier = L"0123456789ABCDEF0123456789ABCDEF";  // exactly 32 characters
    int VersionMajor = 6;
    int VersionMinor = 21;
    CString RemotePassword = L"remote";
    std::uint8_t KeyData[KeyDataLength] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                           0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    // The first project and its administrator, as 0x45 reports them.
    CString Projectname = L"Zelvane";
    CString Username = L"admin";
    CString Groupname;
    CString Realname;
    CString Email;
    bool InitialSetupDone = false;

    // Reads the section of the document rooted at Root; values left out
    // keep their defaults. On failure Error names the value.
    bool Read(CXML& Xml, const CString& Root, CString& Error);
};
