// vuskclient from start to end: locale, system log, catalogue, main queue,
// start line, configuration, relay lookup, projects and scan timer; then it
// idles until a termination signal (or, with --once, until every project
// has run one cycle) and ends in order. A dry run (--once --dry-run) prints
// the projects' plans on standard output, and nothing else goes there.
#pragma once

#include <atomic>

#include "Common/Client/CProjectHandler.h"
#include "Linux/Client/CClientOptions.h"

class CClientApp {
public:
    static constexpr const char* Version = "6.21";

    // Exit statuses. Without --once the client ends only by a signal (0)
    // or when it cannot run at all (1).
    enum ExitStatus {
        ExitSuccess = 0,          // every cycle ran all its steps, or a signal ended the client
        ExitCycleFailed = 1,      // a cycle failed (or the client could not start)
        ExitUsage = 2,            // the command line could not be read
        ExitHeldBack = 3,         // every cycle ran, but a file was held back
        ExitConfigUnusable = 78,  // no configuration file, not XML, or no valid project
    };
    // The status of --once from the worst outcome of the projects' cycles:
    // a failure wins over a file held back. A dry run holds nothing back.
    static int OnceStatus(CCycleOutcome Worst, bool DryRun);

    explicit CClientApp(CClientOptions Options) : Options(std::move(Options)) {}
    int Run();  // an ExitStatus

    // SIGTERM and SIGINT end the client in order within a second, in every
    // state: a thread of their own takes them and calls RequestTerminate.
    // Call before any other thread starts.
    static void InstallSignalHandlers();
    // A termination signal has arrived.
    static std::atomic<bool> SignalReceived;

private:
    bool SelectLocale();
    bool OpenMainQueue();
    bool PrepareTempFolder();
    void PostStartLine();
    void LookUpRelay();
    bool StartTimer();
    void WaitForEnd();
    int Finish();

    CClientOptions Options;
};
