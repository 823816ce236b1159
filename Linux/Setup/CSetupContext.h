// What one vusksetup command works with: the arguments (the command word
// first), the run identifier, and the seams through which it touches the
// system: standard output, the working folder in which every file of the
// tool is read and written, the shell command runner and the wireless scan.
// Commands print their own messages and report failures as printed lines
// only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CCommandRunner;
class CWifiScanner;

struct CSetupEnvironment {
    std::FILE* Out = stdout;
    std::string WorkingFolder;  // empty: the current folder
    CCommandRunner* Runner = nullptr;
    CWifiScanner* Scanner = nullptr;
};

class CSetupContext {
public:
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
    // Name inside the working folder.
    std::string Path(const char* Name) const;
    CCommandRunner& Runner() const { return *Environment.Runner; }
    CWifiScanner& Scanner() const { return *Environment.Scanner; }

    static bool IsHelp(const CString& Argument);

private:
    CSetupEnvironment Environment;
    std::vector<CString> Args;
    CString Identifier;
};
