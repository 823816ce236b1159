/*
 * Encodes the password first, then loads, edits and saves the XML; a failure in an earlier step
 * returns before SaveFile.
 */
#include "Linux/Client/SaveUserpassword.h"

#include "Common/Crypto/UserPassword.h"
#include "Common/XML/CXML.h"

bool SaveUserpassword(const CString& ConfigPath, const CString& XMLProjectname,
                      const CString& Password) {
    const CString encoded = EncryptUserpassword(Password);
    if (encoded.IsEmpty()) return false;

    CXML xml;
    if (!xml.LoadFile(ConfigPath)) return false;
    if (!xml.UpdateStringValue(2, L"Userpassword", encoded, L"ZelvaneClient_Config", XMLProjectname))
        return false;
    // Must come before SaveFile, which writes the file with this mode.
    xml.SetFileMode(CXML::OwnerOnlyMode);
    return xml.SaveFile();
}
