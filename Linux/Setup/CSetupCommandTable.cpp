/*
 * Maps the first argument to the function that runs the command. Find walks the table in row order
 * and returns the first row whose word and argument count both fit; it does not run the command
 * itself.
 */
#include "Linux/Setup/CSetupCommandTable.h"

#include "Linux/Setup/CAndroidCommand.h"
#include "Linux/Setup/CClientCommand.h"
#include "Linux/Setup/CInitialSetupCommand.h"
#include "Linux/Setup/CPasswordCommand.h"
#include "Linux/Setup/CUpdateServerCommand.h"
#include "Linux/Setup/CUserCommand.h"
#include "Linux/Setup/CWifiCommand.h"

namespace {

// Arguments includes the command word, so a size of 2 means one argument: "user" with an empty
// text fails, while "wifi" with an empty text holds.
bool Holds(CSetupArity Needs, const std::vector<CString>& Arguments) {
    if (Needs == CSetupArity::AtLeastOne) return Arguments.size() >= 2;
    return Arguments.size() == 2 && !Arguments[1].IsEmpty();
}

}  // namespace

const std::vector<CSetupCommand>& CSetupCommandTable::Commands() {
    // Built on the first call and kept until the program ends, so the row pointers from Find stay
    // valid.
    static const std::vector<CSetupCommand> commands = {
        {L"wifi", CSetupArity::AtLeastOne, CWifiCommand::Run},
        {L"initial_real", CSetupArity::AtLeastOne, CInitialSetupCommand::RunReal},
        {L"initial_vm", CSetupArity::AtLeastOne, CInitialSetupCommand::RunVirtual},
        {L"client", CSetupArity::AtLeastOne, CClientCommand::Run},
        {L"android", CSetupArity::ExactlyOneNotEmpty, CAndroidCommand::Run},
        {L"updateserver", CSetupArity::ExactlyOneNotEmpty, CUpdateServerCommand::Run},
        {L"user", CSetupArity::ExactlyOneNotEmpty, CUserCommand::Run},
        {L"password", CSetupArity::ExactlyOneNotEmpty, CPasswordCommand::Run},
    };
    return commands;
}

const CSetupCommand* CSetupCommandTable::Find(const std::vector<CString>& Arguments) {
    if (Arguments.empty()) return nullptr;
    for (const CSetupCommand& command : Commands()) {
        if (Arguments[0] == command.Word && Holds(command.Needs, Arguments)) return &command;
    }
    return nullptr;
}
