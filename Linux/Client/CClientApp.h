// vuskclient from start to end: locale, system log, catalogue, main queue,
// start line, configuration, relay lookup, projects and scan timer; then it
// idles until a termination signal (or, with --once, until every project
// has run one cycle) and ends in order.
#pragma once

#include "Linux/Client/CClientOptions.h"

class CClientApp {
public:
    static constexpr const char* Version = "6.21";

    explicit CClientApp(CClientOptions Options) : Options(std::move(Options)) {}
    // The exit status: 0, or with --once 1 when a cycle failed.
    int Run();

    // SIGTERM and SIGINT end the client in order (they set TerminateApp).
    // Call before any thread starts.
    static void InstallSignalHandlers();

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
