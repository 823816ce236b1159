// Who logs in where: the texts a login sends (XMLProjectname is the
// configuration's section name, used in reports).
#pragma once

#include "Common_Linux/CString.h"

struct CLoginRequest {
    CString Projectname;
    CString XMLProjectname;
    CString Username;
    CString Userpassword;
    CString ClientName;
};
