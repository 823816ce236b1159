/*
 * Runs one relay connection from its first frame to its end: it reads a single request, checks the
 * identifier, connects to the dev server and hands both descriptors to the byte pump. The positive
 * answer goes out only once the server connection stands, so the bytes the client sends next have
 * somewhere to go. Refusals and a failed connect leave through AnswerAndClose, and the server
 * descriptor is closed here.
 */
#include "tools/devserver/CRelayConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Common/CLoginPayload.h"
#include "Common/CPacketFrame.h"
#include "Common_Linux/CSocketClass.h"
#include "tools/devserver/CAnswer.h"
#include "tools/devserver/CBytePump.h"
#include "tools/devserver/CDevConnection.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CRequestReader.h"

namespace {

constexpr int LingerMs = 1000;

bool IsIdentifierRequest(const std::uint8_t* Frame, std::size_t Length, const CString& Registered,
                         CString& Identifier) {
    // Length is tested before Frame[2] is read, and the request is parsed only if it carries the
    // right command.
    return Length > CPacketFrame::HeaderLength && Frame[2] == PacketCommand::MachineIdentifier &&
           CLoginPayload::ParseMachineIdentifierRequest(Frame, Length, Identifier) &&
           Identifier == Registered;
}

}  // namespace

void CRelayConnection::Run(int Descriptor, const std::atomic<bool>& Stopping,
                           CDevServerState& Server, int ServerPort) {
    CSocketClass client;
    if (!CDevConnection::Adopt(client, Descriptor)) return;
    client.SetStopFlag(&Stopping);
    const CDevServerConfig& settings = Server.Settings();
    // The frame time-out also serves as the idle time-out, so a client that connects and stays
    // silent is dropped after that short wait.
    CRequestReader reader(client, Stopping, settings.FrameTimeoutMs, settings.FrameTimeoutMs);
    std::vector<std::uint8_t> frame(CPacketFrame::BufferSize);
    std::size_t length = 0;
    if (reader.Read(frame.data(), length) != CReadResult::Complete) return client.Close();

    // Taken before the request is checked, so a refused identifier uses up a strike too, although
    // only the positive answer below is spoilt.
    const auto fault = Server.Faults().TakeAnswerFault(PacketCommand::MachineIdentifier);
    CString identifier;
    CAnswer answer;
    if (!IsIdentifierRequest(frame.data(), length, settings.RelayIdentifier, identifier)) {
        answer.Status(PacketCommand::MachineIdentifier, PacketStatus::Refused);
        return AnswerAndClose(client, Descriptor, answer.Bytes.data(), answer.Bytes.size());
    }
    const int server = ConnectToServer(settings.ListenAddress, ServerPort);
    if (server < 0) {
        answer.Status(PacketCommand::MachineIdentifier, PacketStatus::Failed);
        return AnswerAndClose(client, Descriptor, answer.Bytes.data(), answer.Bytes.size());
    }
    answer.Status(PacketCommand::MachineIdentifier, PacketStatus::Ok);
    if (fault) answer.Spoil(*fault);
    const long size = static_cast<long>(answer.Bytes.size());
    // Bytes are relayed only after the whole answer went out and no fault asked for a close. Run
    // must be finished with both descriptors when it returns, as they are closed right after.
    if (!answer.CloseConnection && client.Send(answer.Bytes.data(), size) == size)
        CBytePump::Run(Descriptor, server, Stopping);
    ::close(server);
    client.Close();
}

int CRelayConnection::ConnectToServer(const CString& Address, int Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    // inet_pton takes only a numeric IPv4 address; a host name such as "localhost" ends in -1
    // here.
    if (::inet_pton(AF_INET, Address.ToUtf8().c_str(), &address.sin_addr) != 1) return -1;
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    // From here on the caller owns the descriptor and has to close it.
    return descriptor;
}

void CRelayConnection::AnswerAndClose(CSocketClass& Socket, int Descriptor,
                                      const std::uint8_t* Bytes, std::size_t Length) {
    // The order matters: closing a TCP socket with unread input can send a reset that costs the
    // peer the answer. So the sending side is shut first, then input is awaited, and only then is
    // the socket closed.
    Socket.Send(Bytes, static_cast<long>(Length));
    ::shutdown(Descriptor, SHUT_WR);
    char rest[256];
    Socket.ReceiveTimeOut(rest, sizeof rest, LingerMs);  // until the peer closes, at most a second
    Socket.Close();
}
