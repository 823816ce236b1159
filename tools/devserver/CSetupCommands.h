// The server configuration commands that the setup tool sends: ping (0x01),
// global key (0x50), identifier (0x51), version (0x52), remote password
// (0x54), software update (0x44), first project (0x45) and initial
// configuration (0x46). None needs a login; the encrypted ones are keyed
// with the command's key template and the configured global key. Values
// come from the configuration's "Setup" section; an accepted configuration
// marks the setup done and becomes the first project reported from then on.
#pragma once

class CCommandTable;
struct CCommandContext;

class CSetupCommands {
public:
    static void Register(CCommandTable& Table);

    static void Ping(CCommandContext& Context);
    static void GetGlobalKey(CCommandContext& Context);
    static void GetServerIdentifier(CCommandContext& Context);
    static void GetServerVersion(CCommandContext& Context);
    static void GetRemotePassword(CCommandContext& Context);
    static void ServerUpdate(CCommandContext& Context);
    static void GetFirstProject(CCommandContext& Context);
    static void SetRaspiConfig(CCommandContext& Context);
};
