// What one vusksetup command works with: the arguments (the command word
// first), the run identifier, and the seams through which it touches the
// system: standard output, the working folder in which every file of the
// tool is read and written, the root prefix under which every absolute
// system path lives ("/etc/ZelvaneClient.xml", "/etc/systemd/system/...";
// empty for the real root), the command runner, the wireless scan and the
// pause after a server connection. Commands print their own messages and
// report failures as printed lines only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CCommandRunner;
class CNetzwerkHandlingSetup;
class CWifiScanner;

struct CSetupEnvironment {
    std::FILE* Out = stdout;
    std::string WorkingFolder;  // empty: the current folder
    CCommandRunner* Runner = nullptr;
    CWifiScanner* Scanner = nullptr;
    std::string RootPrefix;   // empty: the real root directory
    int SettlePauseMs = -1;   // after connecting to a server; -1: the protocol's own
};

class CSetupContext {
public:
    static constexpr int ConnectTimeOutMs = 2000;

    CSetupContext(const CSetupEnvironment& Environment, std::vector<CString> Arguments,
                  CString RunIdentifier);

    const std::vector<CString>& Arguments() const { return Args; }
    // The argument at Position, or the empty text past the end.
    CString Argument(std::size_t Position) const;
    std::size_t Count() const { return Args.size(); }
    // The argument at Position exists and is "--help" or "-help".
    bool IsHelpAt(std::size_t Position) const;
    const CString& RunIdentifier() const { return Identifier; }

    // One line of output (UTF-8, ended by a line feed).
    void Print(const CString& Line) const;
    void Print(const char* Line) const;
    void Print(const std::string& Line) const { Print(Line.c_str()); }
    // Name inside the working folder (an absolute name stays as it is).
    std::string Path(const char* Name) const;
    std::string Path(const CString& Name) const;
    // An absolute system path under the root prefix.
    std::string SystemPath(const char* Absolute) const { return Environment.RootPrefix + Absolute; }
    // Connects a fresh protocol object to a server within 2000 ms.
    bool Connect(CNetzwerkHandlingSetup& Net, const CString& Address, int Port) const;
    CCommandRunner& Runner() const { return *Environment.Runner; }
    CWifiScanner& Scanner() const { return *Environment.Scanner; }
    // Prints each line in order.
    void PrintLines(std::initializer_list<const char*> Lines) const;
    // When the argument at Position asks for help: prints Usage, true.
    bool AnswersHelp(std::size_t Position, std::initializer_list<const char*> Usage) const;
    // Prints each step's message, then runs its fixed shell command.
    struct Step {
        const char* Message;
        const char* Command;
    };
    void RunSteps(std::initializer_list<Step> Steps) const;

    static bool IsHelp(const CString& Argument);

private:
    CSetupEnvironment Environment;
    std::vector<CString> Args;
    CString Identifier;
};
