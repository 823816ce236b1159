// The small commands of a connection: availability (0x02), keep-alive
// (0x04), free disc space (0x05), logout (0x12), temperature (0x17) and the
// server's external address (0x64).
#pragma once

class CCommandTable;
struct CCommandContext;

class CConnectionCommands {
public:
    static void Register(CCommandTable& Table);

    static void ServerAvailable(CCommandContext& Context);
    static void KeepAlive(CCommandContext& Context);
    static void GetDiscSpace(CCommandContext& Context);
    static void Logout(CCommandContext& Context);
    static void GetTemperature(CCommandContext& Context);
    static void GetExternalIP(CCommandContext& Context);
};
