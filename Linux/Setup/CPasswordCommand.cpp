/*
 * Prints a password in the two forms that the server and the client configuration take.
 */
#include "Linux/Setup/CPasswordCommand.h"

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/Crypto/UserPassword.h"
#include "Linux/Setup/CSetupContext.h"

bool CPasswordCommand::Run(CSetupContext& Context) {
    if (Context.AnswersHelp(1, {"Usage: ./vusksetup password '<plain password>'",
                                "Use single quotation marks for the password!"}))
        return true;
    const CString password = Context.Argument(1);
    // Counts characters, not bytes: 30 are accepted, 31 refused. The refusal still returns true,
    // since false would make CSetupApp print the general help after the message.
    if (password.GetLength() > MaxLength) {
        Context.Print("max. password length is 30 characters!");
        return true;
    }
    CString hash = L"Hash (for server usage):\t", encrypted = L"Encrypted (for client usage):\t";
    hash += Hash(password);
    encrypted += EncryptUserpassword(password);
    Context.Print(hash);
    Context.Print(encrypted);
    return true;
}

CString CPasswordCommand::Hash(const CString& Password) {
    return CCommandKey::Digest(BuildSettings::PasswordSaltTemplate, Password);
}
