// Who a protocol object speaks for: the project, the user and the local
// account its files belong to. Set by the owner (root path, Linux ids) and
// by a login (the names); the exchanges only read it. A plain record of the
// protocol object's connection (CServerConnection), used by one thread.
#pragma once

#include <sys/types.h>

#include "Common_Linux/CString.h"

struct CProjectIdentity {
    CString ProjectRootpath;
    CString Projectname;
    CString XMLProjectname;  // the configuration's section name
    CString Username;
    CString Userpassword;
    CString ClientName;
    uid_t LinuxUserID = 0;
    gid_t LinuxGroupID = 0;
};
