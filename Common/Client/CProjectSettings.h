// What the configuration file says about one project: the local root folder
// paired with a project and user on the server, the local account that
// owns the files, and the filters. LoadConfig fills it at start-up; after
// that it is only read, from any thread. Part of CProject.
#pragma once

#include <sys/types.h>

#include "Common_Linux/CString.h"

struct CProjectSettings {
    static constexpr int MaxFilters = 100;

    CString ClientName;  // copy of Config.ClientName, set when started
    CString Projectname;
    unsigned int ProjectIndex = 0;  // n of the section "Project<n>", from 1
    CString Rootpath;
    CString Username;
    CString LinuxUsername;
    uid_t LinuxUserID = 0;
    gid_t LinuxGroupID = 0;  // primary group of LinuxUsername
    CString Userpassword;    // plain text, decrypted from the file
    CString XMLProjectname;  // section name, used to write the password back
    int NumberFolderFilters = 0;
    CString FolderFilters[MaxFilters];
    int NumberFileFilters = 0;
    CString FileFilters[MaxFilters];
};
