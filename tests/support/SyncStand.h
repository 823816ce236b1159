// One project synchronised in-process against the loopback home server: a
// client folder and a server folder whose files are written with chosen
// contents and times, baselines written as the state folder keeps them,
// and one cycle (scan, then SyncProject) run as the project worker runs it.
//
//   SyncStand stand;                      // server started, one project
//   stand.Put(Side::Server, "A\\f.txt", "text", 1000);
//   stand.Baseline(Side::Client, {"A\\f.txt"});
//   EXPECT_TRUE(stand.Cycle());
//   stand.Tree(Side::Client)              // path -> {content, time}
//   stand.HeldBack()                      // files the cycle held back
//
// Conflict copies follow Config.ConflictCopies (on unless a test switches
// it off; the stand leaves it as it finds it).
//
// Paths are "folder\file" as the scans write them ("f.txt" in the root).
// The server's folder "RO" is read-only for the project's user. Files
// larger than 32767 bytes travel on the parallel transfer slots, whose
// connections a queue of the stand's own creates (unless Dialog is given,
// which then does); the cycle waits for them as the client's does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/Client/CMainDialog.h"
#include "Common/Client/CProject.h"
#include "support/DevServer.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

class CNetzwerkHandling;
class CProjectScanner;

class SyncStand {
public:
    enum class Side { Client, Server };
    struct Entry {
        std::string Content;
        std::int64_t Time = 0;  // Unix seconds
        bool operator==(const Entry& o) const { return Content == o.Content && Time == o.Time; }
    };
    using Files = std::map<std::string, Entry>;
    friend void PrintTo(const Entry& e, std::ostream* out) {
        *out << "'" << e.Content << "' @" << e.Time;
    }

    // Dialog: where the cycle reports (null: a queue of the stand's own).
    explicit SyncStand(CMainDialog* Dialog = nullptr);
    ~SyncStand();

    void AddFolderFilter(const std::string& Filter);
    void AddFileFilter(const std::string& Filter);
    void Put(Side Where, const std::string& Path, const std::string& Content, std::int64_t Time);
    // The side's baseline (".old" scan) listing exactly these paths, each as
    // synchronised and unchanged since: with the time the file has now on
    // that side (call it after Put), or a fixed old time where the side
    // lacks it.
    void Baseline(Side Where, const std::vector<std::string>& Paths);
    // The side's baseline listing exactly these paths with these times
    // (Unix seconds). A template only so that a braced list of paths or of
    // pairs never reads as both overloads.
    template <typename Seconds>
    void Baseline(Side Where, const std::map<std::string, Seconds>& Entries) {
        static_assert(std::is_integral_v<Seconds>, "times are whole Unix seconds");
        WriteBaseline(Where, {Entries.begin(), Entries.end()});
    }
    void Baseline(Side Where,
                  std::initializer_list<std::pair<const std::string, std::int64_t>> Entries) {
        WriteBaseline(Where, std::map<std::string, std::int64_t>(Entries));
    }
    // The time Baseline gives a path the side lacks.
    static constexpr std::int64_t AbsentTime = 1000000000;
    // Both folders and baselines emptied, for the next case.
    void Clear();
    // ScanProject, then SyncProject; the synchronisation's result.
    bool Cycle();
    // Run by the next Cycle between the scan and the synchronisation, when
    // the folders may change behind the scan's back; then forgotten.
    void AfterScan(std::function<void()> Step) { BetweenScanAndSync = std::move(Step); }
    // Run by the next Cycle on a thread of its own once the server's scan
    // the cycle decides on is in the state folder, while the server's
    // closing rescan waits for it: the server's folder may change behind
    // the cycle's back (the client's closing rescan may run meanwhile, so
    // change the client's folder in AfterScan). Then forgotten.
    void BeforeServerRescan(std::function<void()> Step) { DuringSync = std::move(Step); }
    // The folder and file filters gone, for the next case.
    void ClearFilters();
    // What the client's start does after a crash: the temporary folder is
    // emptied.
    void Restart();
    bool FoldersEqual() const { return Equal; }
    int NumberFilesSynced() const { return Synced; }
    // Files the last cycle held back (a Warning each), on any ground.
    int HeldBack() const { return Held; }
    Files Tree(Side Where) const;
    std::string Folder(Side Where) const;
    std::string StatePath(const std::string& Name) const;
    CProject& Project() { return ProjectRecord; }
    // Later cycles connect to Port instead of the dev server's own (a proxy
    // in front of it); 0 goes back to the server itself.
    void ConnectThrough(int Port) { ViaPort = Port; }
    DevServer& Server() { return Dev; }
    CMainDialog* Dialog() { return pDialog != nullptr ? pDialog : &Recorder->Dialog; }
    // In a forked child: a queue (and receiver) of the child's own, so that
    // nothing the child posts reaches the parent's receiver.
    void SeparateQueue();
    // In the parent, once that child has ended: its queue is removed.
    void RemoveSeparateQueue(pid_t Child);

private:
    void WriteBaseline(Side Where, const std::map<std::string, std::int64_t>& Entries);
    std::string RescanGate() const;
    void OpenRescanGate() const;
    bool ServerScanReplaced(ino_t Before) const;
    bool RunDuringSync(CProjectScanner& Scanner);

    TempDir Dir;
    DevServer Dev;
    CProject ProjectRecord;
    CMainDialog* pDialog;
    std::unique_ptr<QueueRecorder> Recorder;  // when no Dialog is given
    std::unique_ptr<CNetzwerkHandling> Network;
    bool Equal = false;
    int Synced = 0;
    int Held = 0;
    int ViaPort = 0;
    std::function<void()> BetweenScanAndSync;
    std::function<void()> DuringSync;
};
