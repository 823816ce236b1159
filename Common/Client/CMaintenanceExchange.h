// Changes and readings the server makes on the client's behalf: deleting a
// project file (0x34), changing the user's password (0x41) and the free
// disc space (0x05).
//
// Owned by the protocol object (CNetzwerkHandling) and used on its thread,
// over the protocol object's connection. A refused change is logged and
// noticed once until the next success of its kind; a password never
// appears in a report and its plaintext does not outlive the request.
#pragma once

#include "Common/Client/CServerConnection.h"
#include "Common_Linux/CString.h"

class CProject;

class CMaintenanceExchange {
public:
    static constexpr unsigned int DiscSpaceUnknown = 100;

    explicit CMaintenanceExchange(CServerConnection& Connection) : Link(Connection) {}

    // 0x34: true when the file is gone or the server refused for lack of
    // write access (logged, not tried again).
    bool DeleteServerFile(const CString& Foldername, const CString& Filename);
    // 0x41: on success posts 10007 and then 10004 with pProject, whose
    // PasswordNew the caller set to PasswordNew beforehand.
    bool ChangeUserPassword(const CString& PasswordOld, const CString& PasswordNew,
                            const CString& Username, const CString& Projectname,
                            CProject* pProject);
    unsigned int GetDiscSpace();  // free percent, or DiscSpaceUnknown

private:
    CServerConnection& Link;
    bool FileDeleteErrorShowed = false;
    bool PasswordChangeErrorShowed = false;
};
