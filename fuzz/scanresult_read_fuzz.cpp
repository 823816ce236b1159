// Feeds arbitrary bytes as a scan-result file to the reading the
// synchronisation decisions rely on: CScanListing loads it as the server's
// scan (folders, files, times, sizes, write flags, total hash), and the
// decisions are taken with it as the server's scan, its own baseline and,
// loaded again as a client scan, the client's side, with folder and file
// filters. Nothing may crash or read beyond the document, and every step
// of the plan must point into the listings.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "fuzz/FuzzInputFile.h"

namespace {

const FuzzInputFile ResultFile("scanresult-fuzz", "VUSK_Server_1_Docs.xml");

void CheckPass(const std::vector<CSyncFolderPlan>& Pass) {
    for (const CSyncFolderPlan& folder : Pass) {
        if (folder.Folder == nullptr || folder.Steps.size() != folder.Folder->Files.size())
            std::abort();
        for (std::size_t i = 0; i < folder.Steps.size(); ++i)
            if (folder.Steps[i].File != &folder.Folder->Files[i]) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const CString path = CString::FromUtf8(ResultFile.Write(Data, Size));
    CScanListing server;
    CScanListing client;
    if (!server.Load(path, true) || !client.Load(path, false)) return 0;
    CSyncFilters filters;
    filters.Folders = {"cache", "\\"};
    filters.Files = {".tmp"};
    const CSyncPlan plan = DecideSync({client, server, &client, &server, filters});
    CheckPass(plan.ServerToClient);
    CheckPass(plan.ClientToServer);
    return 0;
}
