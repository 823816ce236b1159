#include "tools/devserver/CConnectionCommands.h"

#include <string>

#include "Common/CPacketFrame.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CDevSession.h"

namespace {

// The two payload bytes 0xCC 0x33 that availability and logout carry.
bool HasOkPayload(const CCommandContext& Context) {
    const CFrameView& request = Context.Request;
    return request.PayloadLength == 2 && request.Payload[0] == PacketStatus::Ok[0] &&
           request.Payload[1] == PacketStatus::Ok[1];
}

void OneByteAnswer(CCommandContext& Context, int Value) {
    const std::uint8_t payload = static_cast<std::uint8_t>(Value);
    Context.Answer.Frame(Context.Request.CommandID, &payload, 1);
}

}  // namespace

void CConnectionCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::ServerAvailable, ServerAvailable, false);
    Table.Add(PacketCommand::KeepAlive, KeepAlive, false);
    Table.Add(PacketCommand::GetDiscSpace, GetDiscSpace, true);
    Table.Add(PacketCommand::Logout, Logout, true);
    Table.Add(PacketCommand::GetTemperature, GetTemperature, true);
    Table.Add(PacketCommand::GetExternalIP, GetExternalIP, true);
}

void CConnectionCommands::ServerAvailable(CCommandContext& Context) {
    Context.Answer.Status(Context.Request.CommandID,
                          HasOkPayload(Context) ? PacketStatus::Ok : PacketStatus::Failed);
}

// Keeps an idle connection open. Answered like every request, though the
// client does not wait for it: it drops the late answer before its next one.
void CConnectionCommands::KeepAlive(CCommandContext& Context) {
    Context.Answer.Status(Context.Request.CommandID, PacketStatus::Ok);
}

void CConnectionCommands::GetDiscSpace(CCommandContext& Context) {
    OneByteAnswer(Context, Context.Server.Settings().DiscSpace);
}

void CConnectionCommands::Logout(CCommandContext& Context) {
    if (!HasOkPayload(Context)) {
        Context.Answer.Status(Context.Request.CommandID, PacketStatus::Failed);
        return;
    }
    Context.Session.EndLogin();
    Context.State.Keyed = false;  // a new login needs a new key exchange
    Context.Answer.Status(Context.Request.CommandID, PacketStatus::Ok);
}

// A signed byte: 0xF6 reads as -10 degrees.
void CConnectionCommands::GetTemperature(CCommandContext& Context) {
    OneByteAnswer(Context, Context.Server.Settings().Temperature);
}

void CConnectionCommands::GetExternalIP(CCommandContext& Context) {
    const std::string address = Context.Server.Settings().ExternalIP.ToUtf8();
    Context.Answer.Frame(Context.Request.CommandID,
                         reinterpret_cast<const std::uint8_t*>(address.data()), address.size());
}
