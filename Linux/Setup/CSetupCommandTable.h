// The commands of vusksetup, in the order in which the command word is
// tested, each with the argument count it needs to be recognised and the
// function that runs it. A command function returns whether it recognised
// its arguments (then no general help follows, whatever failed later).
// A new command is one more row in the table.
#pragma once

#include <vector>

#include "Common_Linux/CString.h"

class CSetupContext;

enum class CSetupArity {
    AtLeastOne,         // at least one argument after the command word
    ExactlyOneNotEmpty  // exactly one, and it is not empty
};

struct CSetupCommand {
    const wchar_t* Word;
    CSetupArity Needs;
    bool (*Run)(CSetupContext& Context);  // null: not built yet, never recognised
};

class CSetupCommandTable {
public:
    static const std::vector<CSetupCommand>& Commands();
    // The command whose word is the first argument and whose argument
    // count holds; null otherwise.
    static const CSetupCommand* Find(const std::vector<CString>& Arguments);
};
