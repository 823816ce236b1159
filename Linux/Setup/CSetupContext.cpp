/*
 * Gives the commands their arguments and their access to output, files, the shell and the server.
 * Text output passes through the Print overload that writes to Environment.Out, and relative file
 * names go through Path, so replacing the environment redirects a command without changing it.
 */
#include "Linux/Setup/CSetupContext.h"

#include <utility>

#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "Linux/Setup/CCommandRunner.h"

// The environment is copied, but the objects behind its pointers are not owned and must outlive
// the context. Runner() and Scanner() dereference them unchecked.
CSetupContext::CSetupContext(const CSetupEnvironment& Environment, std::vector<CString> Arguments,
                             CString RunIdentifier)
    : Environment(Environment), Args(std::move(Arguments)), Identifier(std::move(RunIdentifier)) {}

CString CSetupContext::Argument(std::size_t Position) const {
    return Position < Args.size() ? Args[Position] : CString();
}

bool CSetupContext::IsHelpAt(std::size_t Position) const {
    return Position < Args.size() && IsHelp(Args[Position]);
}

bool CSetupContext::IsHelp(const CString& Argument) {
    return Argument == L"--help" || Argument == L"-help";
}

void CSetupContext::Print(const CString& Line) const { Print(Line.ToUtf8().c_str()); }

void CSetupContext::Print(const char* Line) const {
    std::fputs(Line, Environment.Out);
    std::fputc('\n', Environment.Out);
}

void CSetupContext::PrintLines(std::initializer_list<const char*> Lines) const {
    for (const char* line : Lines) Print(line);
}

bool CSetupContext::AnswersHelp(std::size_t Position,
                                std::initializer_list<const char*> Usage) const {
    if (!IsHelpAt(Position)) return false;
    PrintLines(Usage);
    return true;
}

// The result of a command is not looked at, so later steps run even when an earlier one failed.
void CSetupContext::RunSteps(std::initializer_list<Step> Steps) const {
    for (const Step& step : Steps) {
        Print(step.Message);
        Runner().Run(step.Command);
    }
}

// With the working folder "/srv", "a.xml" becomes "/srv/a.xml", while "/etc/a.xml" is returned
// unchanged.
std::string CSetupContext::Path(const char* Name) const {
    if (Environment.WorkingFolder.empty() || Name[0] == '/') return Name;
    return Environment.WorkingFolder + "/" + Name;
}

std::string CSetupContext::Path(const CString& Name) const { return Path(Name.ToUtf8().c_str()); }

bool CSetupContext::Connect(CNetzwerkHandlingSetup& Net, const CString& Address, int Port) const {
    // Has to come before Connect, because the pause follows the connection.
    if (Environment.SettlePauseMs >= 0) Net.SetSettlePause(Environment.SettlePauseMs);
    return Net.Connect(Address, Port, nullptr, ConnectTimeOutMs);
}
