/*
 * Measures how long loading scans and deciding a sync take, on made-up scan files. WriteScan asks
 * Listed which files each of the four sides holds, so the scans differ in a fixed pattern and
 * yield work of several kinds. Measure loads them, then times planning and running the plan
 * against CountingActions, which transfers nothing. WalkingLookups times a plain nested search
 * over the same kind of scans for comparison. The scan files are written outside the timed parts.
 */
#include "bench/decide/DecisionScans.h"

#include <cstdint>
#include <cstdio>

#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common/Client/CSyncRunner.h"
#include "bench/ProcessorTime.h"

namespace DecisionScans {
namespace {

constexpr std::uint32_t Base = 3577643008u;

// The values serve as indexes into the file names in WriteScan and into paths and scans in
// Measure, so their order must match there.
enum Side { Client, Server, ClientOld, ServerOld };

// Whether file i of a folder is listed in a scan, and with which time.
bool Listed(Side s, int i, std::uint32_t& Time) {
    Time = Base;
    // The last digit of i fixes the case, so of ten files in a row six differ between the sides
    // and four are equal. File 12 gives 2: missing from the client scan but in the other three, as
    // after a local deletion.
    switch (i % 10) {
        case 0: if (s == Server) Time += 10; return true;             // newer on the server
        case 1: if (s == Client) Time += 10; return true;             // newer on the client
        case 2: return s == Server || s == ClientOld || s == ServerOld;  // deleted locally
        case 3: return s == Client || s == ClientOld || s == ServerOld;  // deleted on the server
        case 4: return s == Server;                                    // new on the server
        case 5: return s == Client;                                    // new on the client
        default: return true;                                          // equal
    }
}

std::string WriteScan(const std::string& Dir, Side s, int Files) {
    const char* names[] = {"client.xml", "server.xml", "client.old", "server.old"};
    const std::string path = Dir + "/" + names[s];
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scanresult>\n");
    // Whole division: a remainder is dropped, and fewer files than Folders gives empty folders.
    const int perFolder = Files / Folders;
    for (int d = 1; d <= Folders; ++d) {
        std::fprintf(f, "<Folder%d><Foldername>Docs\\Part%d</Foldername>\n", d, d);
        int n = 0;
        for (int i = 0; i < perFolder; ++i) {
            std::uint32_t time = 0;
            if (!Listed(s, i, time)) continue;
            // n numbers the listed files without gaps while i stays in the name. The client skips
            // 2 and 4, so its file-5.txt stands in File4.
            ++n;
            std::fprintf(f, "<File%d><Filename>file-%d.txt</Filename><TimeLow>%u</TimeLow>"
                            "<TimeHigh>30865204</TimeHigh><Size>4096</Size></File%d>\n",
                         n, i, time, n);
        }
        // The side is part of the hash, so no two scans share one: folder 3 has 0-3 for the client
        // and 1-3 for the server.
        std::fprintf(f, "<FolderHash>%d-%d</FolderHash></Folder%d>\n", s, d, d);
    }
    std::fprintf(f, "<TotalHash>%d</TotalHash></Scanresult>\n", s);
    std::fclose(f);
    return path;
}

// Counts what would be done.
class CountingActions : public CSyncActions {
public:
    CSyncOutcome Download(const CScanFolder&, const CSyncStep&, int, CHoldReason&) override {
        return Count();
    }
    CSyncOutcome KeepServerCopy(const CScanFolder&, const CSyncStep&, int, CHoldReason&) override {
        return Count();
    }
    // Reports success without counting, so Actions leaves out the folders made.
    CSyncOutcome MakeFolder(const CScanFolder&, CHoldReason&) override { return CSyncOutcome::Done; }
    CSyncOutcome Upload(const CScanFolder&, const CSyncStep&, int, CHoldReason&) override {
        return Count();
    }
    CSyncOutcome DeleteOnServer(const CScanFolder&, const CSyncStep&, CHoldReason&) override {
        return Count();
    }
    CSyncOutcome DeleteLocal(const CScanFolder&, const CSyncStep&, CHoldReason&) override {
        return Count();
    }
    void HeldBack(const CScanFolder&, const CSyncStep&, CHoldReason) override {}
    void Tick() override {}
    CSyncHeldBack WaitForTransfers() override { return {}; }
    bool Connected() override { return true; }
    bool Terminating() override { return false; }
    bool Killed() override { return false; }
    CSyncOutcome Count() {
        ++Actions;
        return CSyncOutcome::Done;
    }
    long Actions = 0;
};

}  // namespace

Figures Measure(const std::string& Dir, int Files) {
    std::string paths[4];
    for (int s = 0; s < 4; ++s) paths[s] = WriteScan(Dir, static_cast<Side>(s), Files);
    CScanListing scans[4];
    Figures f;
    f.Load = ProcessorTime::Best([&] {
        // The second argument is true for the two server scans and false for the two client ones.
        for (int s = 0; s < 4; ++s) scans[s].Load(CString::FromUtf8(paths[s]), s != Client && s != ClientOld);
    });
    const CSyncFilters filters;
    f.Decide = ProcessorTime::Best([&] {
        const CSyncPlan plan =
            DecideSync({scans[Client], scans[Server], &scans[ClientOld], &scans[ServerOld], filters});
        // Fresh in each run, so f.Actions holds the count of the last run and not a sum over all
        // of them.
        CountingActions act;
        CSyncRunner runner(act, 1 << 30);
        runner.Run(plan);
        f.Actions = act.Actions;
    });
    return f;
}

// Every file of the server's scan looked up in the client's scan by walking
// it from the first folder, as written.
double WalkingLookups(const std::string& Dir, int Files) {
    CScanListing client;
    CScanListing server;
    client.Load(CString::FromUtf8(WriteScan(Dir, Client, Files)), false);
    server.Load(CString::FromUtf8(WriteScan(Dir, Server, Files)), true);
    long found = 0;
    // The 1 at the end replaces the default of three runs for this slow walk. The break leaves
    // only the innermost loop, so the remaining client folders are still compared by name after a
    // hit.
    const double t = ProcessorTime::Best([&] {
        for (const CScanFolder& sf : server.Folders())
            for (const CScanFile& file : sf.Files)
                for (const CScanFolder& cf : client.Folders()) {
                    if (cf.Name != sf.Name) continue;
                    for (const CScanFile& c : cf.Files)
                        if (c.Name == file.Name) { ++found; break; }
                }
    }, 1);
    if (found < 0) std::printf("none\n");  // keeps the walk from being optimised away
    return t;
}

}  // namespace DecisionScans
