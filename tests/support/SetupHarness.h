// Runs vusksetup's frame and commands inside the test process, with every
// seam replaced: output into a string, a temporary working folder, a root
// prefix (a folder "Root" inside it standing for "/"), a command runner
// that records the command lines and direct starts instead of running them,
// a wireless scan that hands back the networks the test sets (or, with
// RealScan, asks the Wireless Tools library), and no pause after a server
// connection. Every run gets a fresh run identifier.
//
//   SetupHarness setup;
//   setup.Scanner.Networks = {"Home", "Cafe"};
//   std::string out = setup.Run({"wifi", "-scan", "-adapter", "wlan0"});
#pragma once

#include <string>
#include <vector>

#include "Common_Linux/CString.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CWifiScanner.h"
#include "support/TempDir.h"

class RecordingRunner : public CCommandRunner {
public:
    void Run(const char* CommandLine) override { Commands.push_back(CommandLine); }
    std::string Read(const char* CommandLine) override {
        Commands.push_back(CommandLine);
        return ReadOutput;
    }
    void Start(const char* Program, const std::string& Argument) override {
        Started.push_back({Program, Argument});
    }

    std::vector<std::string> Commands;
    std::vector<std::vector<std::string>> Started;  // program and its argument
    std::string ReadOutput = "OpenSSL 3.0.19 27 Jan 2026\nbuilt on: Mon Jan 26 2026 UTC\n";
};

class FakeScanner : public CWifiScanner {
public:
    std::vector<std::string> Scan(const CString& Adapter, std::size_t Limit) override;

    std::vector<std::string> Networks;  // the names' bytes
    bool RealScan = false;
    std::vector<std::string> Adapters;  // asked for, in order
};

class SetupHarness {
public:
    // The whole program: argv[0] is added.
    std::string Run(const std::vector<std::string>& Arguments);
    // One command function with the given arguments (command word first).
    std::string RunCommand(bool (*Command)(CSetupContext&), const std::vector<std::string>& Arguments,
                           bool* Recognised = nullptr);

    std::string Path(const std::string& Name) const { return Folder.Path() + "/" + Name; }
    // An absolute system path under the root prefix.
    std::string SystemPath(const std::string& Absolute) const { return Path("Root") + Absolute; }
    // Creates folders below the root prefix ("/etc", "/etc/rsyslog.d").
    void MakeSystemFolder(const std::string& Absolute) const;

    TempDir Folder;
    RecordingRunner Runner;
    FakeScanner Scanner;
    int Status = -1;  // what the last Run returned
    std::string WorkingFolder;  // empty: Folder

private:
    template <class Body>
    std::string Capture(Body Run);
    CSetupEnvironment Environment(std::FILE* Out);
};
