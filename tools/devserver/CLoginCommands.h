// Key exchange (0x10) and login (0x11).
//
// The key exchange hands every connection a fresh random session key; while
// a backup runs (a fault of the configuration) it answers sixteen zero bytes
// instead. The login checks user, password and the user's right to the
// project, refuses a second synchronisation of a project that is already in
// one (unless the login marks an extra connection of that synchronisation),
// and answers with the total hash of the server's scan of the project.
#pragma once

class CCommandTable;
struct CCommandContext;

class CLoginCommands {
public:
    static void Register(CCommandTable& Table);

    static void GetSessionKey(CCommandContext& Context);
    static void Login(CCommandContext& Context);
};
