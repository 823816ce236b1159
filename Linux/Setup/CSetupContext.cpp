#include "Linux/Setup/CSetupContext.h"

#include <utility>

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

std::string CSetupContext::Path(const char* Name) const {
    if (Environment.WorkingFolder.empty()) return Name;
    return Environment.WorkingFolder + "/" + Name;
}
