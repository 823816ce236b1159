// Writing a changed user password back into the client configuration file.
#pragma once

#include "Common_Linux/CString.h"

// Replaces the Userpassword of section XMLProjectname ("Project<n>") with the
// encoded Password. The file is replaced atomically and left readable by its
// owner only, since it holds the global key and user passwords. False when
// the file cannot be read, has no such element, the password cannot be
// encoded, or the file cannot be written; the file is then unchanged.
bool SaveUserpassword(const CString& ConfigPath, const CString& XMLProjectname,
                      const CString& Password);
