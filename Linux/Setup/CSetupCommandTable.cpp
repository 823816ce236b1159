#include "Linux/Setup/CSetupCommandTable.h"

#include "Linux/Setup/CWifiCommand.h"

namespace {

bool Holds(CSetupArity Needs, const std::vector<CString>& Arguments) {
    if (Needs == CSetupArity::AtLeastOne) return Arguments.size() >= 2;
    return Arguments.size() == 2 && !Arguments[1].IsEmpty();
}

}  // namespace

const std::vector<CSetupCommand>& CSetupCommandTable::Commands() {
    static const std::vector<CSetupCommand> commands = {
        {L"wifi", CSetupArity::AtLeastOne, CWifiCommand::Run},
        {L"initial_real", CSetupArity::AtLeastOne, nullptr},
        {L"initial_vm", CSetupArity::AtLeastOne, nullptr},
        {L"client", CSetupArity::AtLeastOne, nullptr},
        {L"android", CSetupArity::ExactlyOneNotEmpty, nullptr},
        {L"updateserver", CSetupArity::ExactlyOneNotEmpty, nullptr},
        {L"user", CSetupArity::ExactlyOneNotEmpty, nullptr},
        {L"password", CSetupArity::ExactlyOneNotEmpty, nullptr},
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
