// Changes a client asks the dev server for: deleting a project file (0x34)
// and changing the logged-in user's password (0x41).
//
// A deletion in a folder the user may not write to is refused with
// 0xAA 0xAA; names that would leave the project folder, and anything but a
// regular file, get 0x00 0x00; a file that is not there counts as deleted.
// A password change needs the session's own user and project and the
// current password; the new one holds for the life of the server process.
#pragma once

class CCommandTable;
struct CCommandContext;

class CMaintenanceCommands {
public:
    static void Register(CCommandTable& Table);

    static void DeleteServerFile(CCommandContext& Context);
    static void ChangeUserPassword(CCommandContext& Context);
};
