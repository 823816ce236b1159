/*
 * Drives the setup program inside the test process and returns its output as text. Run goes
 * through the whole program and RunCommand through one command function; both build their
 * environment here and write into the stream that Capture opens. The environment points at the
 * harness's own Runner and Scanner, so what a run recorded can be read from them afterwards.
 */
#include "support/SetupHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Linux/Setup/CSetupApp.h"
#include "Linux/Setup/CSetupChecks.h"

std::vector<std::string> FakeScanner::Scan(const CString& Adapter, std::size_t Limit) {
    Adapters.push_back(Adapter.ToUtf8());
    if (RealScan) return CWifiScanner::Scan(Adapter, Limit);
    // With three networks and a limit of 2 the first two are returned; min keeps the range inside
    // the list when the limit is larger.
    return std::vector<std::string>(Networks.begin(),
                                    Networks.begin() + std::min(Limit, Networks.size()));
}

CSetupEnvironment SetupHarness::Environment(std::FILE* Out) {
    CSetupEnvironment environment;
    environment.Out = Out;
    environment.WorkingFolder = WorkingFolder.empty() ? Folder.Path() : WorkingFolder;
    environment.Runner = &Runner;
    environment.Scanner = &Scanner;
    environment.RootPrefix = Path("Root");
    environment.SettlePauseMs = 0;
    return environment;
}

template <class Body>
std::string SetupHarness::Capture(Body Run) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    // Buffer and size are dependable only once the stream is flushed or closed, so the text is
    // taken after fclose. The memory belongs to the caller, hence the free.
    Run(out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string SetupHarness::Run(const std::vector<std::string>& Arguments) {
    return Capture([&](std::FILE* out) {
        // The pointers refer to the strings in Arguments, which outlive the call.
        std::vector<const char*> argv = {"vusksetup"};
        for (const std::string& argument : Arguments) argv.push_back(argument.c_str());
        Status = CSetupApp(Environment(out)).Run(static_cast<int>(argv.size()), argv.data());
    });
}

std::string SetupHarness::RunCommand(bool (*Command)(CSetupContext&),
                                     const std::vector<std::string>& Arguments, bool* Recognised) {
    return Capture([&](std::FILE* out) {
        std::vector<CString> arguments;
        for (const std::string& argument : Arguments) arguments.push_back(CString::FromUtf8(argument));
        CSetupContext context(Environment(out), arguments, CSetupChecks::MakeRunIdentifier());
        const bool recognised = Command(context);
        if (Recognised) *Recognised = recognised;
    });
}

void SetupHarness::MakeSystemFolder(const std::string& Absolute) const {
    std::filesystem::create_directories(SystemPath(Absolute));
}
