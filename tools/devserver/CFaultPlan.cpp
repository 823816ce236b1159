/*
 * Keeps the fault rules of a test, each with its count of strikes left, and hands a fault out when
 * a request asks for it. Take asks for one given kind at the place where that fault acts;
 * TakeAnswerFault finds whichever answer fault is due for a command. Both walk the rules in their
 * given order under one lock and use up a strike of the first that fits.
 */
#include "tools/devserver/CFaultPlan.h"

#include "Common/CPacketFrame.h"

namespace {

struct KindName {
    const wchar_t* Name;
    CFaultKind Kind;
};

// A kind without a row here cannot be named in the configuration. A new kind also needs a case in
// ImpliedCommand, unless it is an answer fault.
constexpr KindName KindNames[] = {
    {L"WrongChecksum", CFaultKind::WrongChecksum},
    {L"WrongCommandID", CFaultKind::WrongCommandID},
    {L"NoAnswer", CFaultKind::NoAnswer},
    {L"Drop", CFaultKind::Drop},
    {L"BackupRunning", CFaultKind::BackupRunning},
    {L"RefuseParallelSync", CFaultKind::RefuseParallelSync},
    {L"RefuseNoMoreClients", CFaultKind::RefuseNoMoreClients},
    {L"ChunkWrongMD5", CFaultKind::ChunkWrongMD5},
    {L"NeverReady", CFaultKind::NeverReady},
    {L"ReadyBeforeChunk", CFaultKind::ReadyBeforeChunk},
    {L"DropInFile", CFaultKind::DropInFile},
    {L"ScanNotXML", CFaultKind::ScanNotXML},
    {L"NoDiscSpace", CFaultKind::NoDiscSpace},
    {L"RejectChunk", CFaultKind::RejectChunk},
};

}  // namespace

// The parameter hides the member of the same name, hence this->. Left starts at Times; for Times =
// 0 it is never read.
CFaultPlan::CFaultPlan(const std::vector<CFaultRule>& Rules) {
    for (const CFaultRule& rule : Rules) this->Rules.push_back({rule, rule.Times});
}

bool CFaultPlan::ParseKind(const CString& Name, CFaultKind& Kind) {
    for (const KindName& entry : KindNames) {
        if (Name == entry.Name) {
            Kind = entry.Kind;
            return true;
        }
    }
    return false;
}

std::uint8_t CFaultPlan::ImpliedCommand(CFaultKind Kind) {
    switch (Kind) {
        case CFaultKind::BackupRunning: return PacketCommand::GetSessionKey;
        case CFaultKind::RefuseParallelSync:
        case CFaultKind::RefuseNoMoreClients: return PacketCommand::Login;
        case CFaultKind::ChunkWrongMD5:
        case CFaultKind::ReadyBeforeChunk:
        case CFaultKind::DropInFile: return PacketCommand::ReceiveFile;
        case CFaultKind::NeverReady: return PacketCommand::FileReadyForTX;
        case CFaultKind::ScanNotXML: return PacketCommand::PrepareXMLFile;
        case CFaultKind::NoDiscSpace: return PacketCommand::PrepareTransmitFile;
        case CFaultKind::RejectChunk: return PacketCommand::TXFileClient2Server;
        // IsAnswerFault relies on this 0: a refusal kind without a case above would be treated as
        // an answer fault.
        default: return 0;
    }
}

bool CFaultPlan::IsAnswerFault(CFaultKind Kind) { return ImpliedCommand(Kind) == 0; }

// Rules that strike a limited number of times count down; Times = 0 stays.
bool CFaultPlan::Due(Armed& Entry) {
    if (Entry.Rule.Times == 0) return true;
    // With Times = 2, Left goes 2, 1, 0 and the third call returns false. Callers hold Lock, as
    // the count is shared between connections.
    if (Entry.Left <= 0) return false;
    --Entry.Left;
    return true;
}

std::optional<CFaultKind> CFaultPlan::TakeAnswerFault(std::uint8_t Command) {
    std::lock_guard<std::mutex> guard(Lock);
    for (Armed& entry : Rules) {
        // Due must stand last because it uses up a strike; placed earlier, requests for other
        // commands would count the rule down.
        if (entry.Rule.Command == Command && IsAnswerFault(entry.Rule.Kind) && Due(entry))
            return entry.Rule.Kind;
    }
    return std::nullopt;
}

bool CFaultPlan::Take(std::uint8_t Command, CFaultKind Kind) {
    std::lock_guard<std::mutex> guard(Lock);
    for (Armed& entry : Rules) {
        // A used-up rule does not end the walk, so a later rule with the same command and kind
        // takes over.
        if (entry.Rule.Command == Command && entry.Rule.Kind == Kind && Due(entry)) return true;
    }
    return false;
}
