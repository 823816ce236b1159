/*
 * Maps a command byte to its handler by direct indexing. Standard builds one shared table on its
 * first call, letting the command groups add their entries in turn, and later lookups go through
 * Find.
 */
#include "tools/devserver/CCommandTable.h"

#include "tools/devserver/CConnectionCommands.h"
#include "tools/devserver/CDownloadCommands.h"
#include "tools/devserver/CLoginCommands.h"
#include "tools/devserver/CMaintenanceCommands.h"
#include "tools/devserver/CScanCommands.h"
#include "tools/devserver/CSetupCommands.h"
#include "tools/devserver/CUploadCommands.h"

void CCommandTable::Add(std::uint8_t Command, CCommandHandler Run, bool NeedsLogin) {
    // The 256 entries cover the whole range of the byte, so no bounds check is needed; adding a
    // command twice keeps the later handler.
    Entries[Command] = Entry{Run, NeedsLogin};
}

const CCommandTable::Entry* CCommandTable::Find(std::uint8_t Command) const {
    const Entry& entry = Entries[Command];
    return entry.Run ? &entry : nullptr;
}

const CCommandTable& CCommandTable::Standard() {
    static const CCommandTable table = [] {
        CCommandTable built;
        CConnectionCommands::Register(built);
        CLoginCommands::Register(built);
        CScanCommands::Register(built);
        CDownloadCommands::Register(built);
        CUploadCommands::Register(built);
        CMaintenanceCommands::Register(built);
        CSetupCommands::Register(built);
        return built;
    }();
    return table;
}
