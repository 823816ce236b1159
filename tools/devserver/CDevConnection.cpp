/*
 * Serves one accepted socket on the calling thread until it closes. Requests are handled strictly
 * one after another: the reader fills the buffer, the session turns it into an answer, and that
 * answer is sent before the next read, which is why one buffer and one answer object are enough.
 */
#include "tools/devserver/CDevConnection.h"

#include <cstdio>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common_Linux/CSocketClass.h"
#include "tools/devserver/CDevServerState.h"
#include "tools/devserver/CDevSession.h"
#include "tools/devserver/CRequestReader.h"

bool CDevConnection::Adopt(CSocketClass& Socket, int Descriptor) {
    StructSocketNewClientData accepted;
    accepted.FileDescriptor = Descriptor;
    return Socket.Initialisiere(nullptr, false, 0, false, 0, 0, &accepted, true, false);
}

void CDevConnection::Run(int Descriptor, const std::atomic<bool>& Stopping,
                         CDevServerState& Server) {
    CSocketClass socket;
    if (!Adopt(socket, Descriptor)) return;
    socket.SetStopFlag(&Stopping);  // a client that never reads cannot hold a stop
    const CDevServerConfig& settings = Server.Settings();
    CRequestReader reader(socket, Stopping, settings.IdleTimeoutMs, settings.FrameTimeoutMs);
    CDevSession session(Server);
    std::vector<std::uint8_t> buffer(CPacketFrame::BufferSize);
    CAnswer answer;
    std::size_t length = 0;
    while (reader.Read(buffer.data(), length) == CReadResult::Complete) {
        session.HandleRequest(buffer.data(), length, answer);
        if (settings.Verbose)
            std::fprintf(stderr, "devserver: request 0x%02X (%zu bytes): %zu bytes answered%s\n",
                         buffer[2], length, answer.Bytes.size(),
                         answer.CloseConnection ? ", connection closed" : "");
        const long size = static_cast<long>(answer.Bytes.size());
        // A short send ends the connection, because the peer would take the next answer for the
        // rest of the cut one. An empty answer skips the send and, unless CloseConnection is set,
        // reading goes on.
        if (size > 0 && socket.Send(answer.Bytes.data(), size) != size) break;
        if (answer.CloseConnection) break;
    }
    socket.Close();
}
