/*
 * Loads the user configuration, connects to the server it names and sends the update request with
 * the decoded global key. Each step needs the one before it, and the first failure prints its line
 * and ends the command.
 */
#include "Linux/Setup/CUpdateServerCommand.h"

#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupOptions.h"
#include "Linux/Setup/CUserConfigFile.h"

// Returns true on every path, so a failure is not taken for an unrecognised command.
bool CUpdateServerCommand::Run(CSetupContext& Context) {
    CUserConfigFile file;
    if (Context.AnswersHelp(1, {"Usage: ./vusksetup updateserver <personal xml config file>"}) || !file.LoadArgument(Context)) return true;
    const CString key = file.Secret(L"GlobalKey"), server = file.Value(L"Server"),
                  port = file.Value(L"ListenPort");
    if (key.IsEmpty() || server.IsEmpty() || port.IsEmpty()) {
        Context.Print("XML configuration inclomplete");
        return true;
    }
    CNetzwerkHandlingSetup net;
    if (!Context.Connect(net, server, CSetupOptions::Number(port))) {
        Context.Print("failed to connect to RasPi");
        return true;
    }
    Context.Print(net.CommandServerUpdate(key) ? "update running..." : "failed to update to RasPi");
    return true;
}
