/*
 * Looks up the word after "client" in a table and calls the function in its row. A help request is
 * tested first, in place of the word and then after it, and in both cases prints text without
 * running a step.
 */
#include "Linux/Setup/CClientCommand.h"

#include "Linux/Setup/CClientConfigure.h"
#include "Linux/Setup/CClientInstall.h"
#include "Linux/Setup/CSetupContext.h"

namespace {

const char* const RootNote = "Note: needs root priviledges (use 'sudo')!";
const char* const ConfigureUsage =
    "Usage: sudo ./vusksetup client -configure -xml <personal xml config file> -folder <location of root folder> -linuxname <your linux username>";
const char* const InstallUsage = "Usage: sudo ./vusksetup client -install \tinstalls the client";
const char* const UpdateUsage = "Usage: sudo ./vusksetup client -update \t\tupdates the client";
constexpr std::size_t SubCommandAt = 1;
constexpr std::size_t SubHelpAt = 2;

struct SubCommand {
    const wchar_t* Word;
    const char* Usage;
    void (*Run)(const CSetupContext& Context);
};

// A new sub-command needs a row here and a line in the general help below; the word must match in
// full, dash included.
const SubCommand SubCommands[] = {
    {L"-configure", ConfigureUsage, CClientConfigure::Run},
    {L"-install", InstallUsage, CClientInstall::Run},
    {L"-update", UpdateUsage, CClientInstall::Update},
};

}  // namespace

bool CClientCommand::Run(CSetupContext& Context) {
    if (Context.IsHelpAt(SubCommandAt)) {
        Context.PrintLines({"Usage: sudo ./vusksetup client -configure ...\tconfigures the client",
                            InstallUsage, UpdateUsage, RootNote});
        return true;
    }
    const CString word = Context.Argument(SubCommandAt);
    for (const SubCommand& sub : SubCommands) {
        if (word != sub.Word) continue;
        if (Context.IsHelpAt(SubHelpAt)) Context.PrintLines({sub.Usage, RootNote});
        else sub.Run(Context);
        // The sub-commands return nothing, so true means recognised even when the step failed.
        return true;
    }
    return false;
}
