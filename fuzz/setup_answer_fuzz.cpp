// Feeds arbitrary answers to the setup tool's side of the server
// configuration protocol: the first byte picks the command, the rest is what
// the "server" sends before it closes. No command may read beyond the
// answer or its decrypted payload, and whatever it accepts must have the
// shape it promises.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "fuzz/FuzzLoopback.h"

namespace {

const CString GlobalKey = L"fuzzing global key";
const std::uint8_t KeyData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void RunCommand(CNetzwerkHandlingSetup& Net, std::uint8_t Which) {
    CString text, a, b, c, d;
    bool done = false;
    std::uint8_t version[2];
    switch (Which % 8) {
        case 0: Net.CommandPing(&text); break;
        case 1:
            if (Net.GetGlobalKey(text, KeyData) && text.GetLength() > 245) std::abort();
            break;
        case 2:
            if (Net.CommandGetServerIdentifier(text, GlobalKey) && text.GetLength() != 32) std::abort();
            break;
        case 3: Net.CommandGetServerVersion(version, GlobalKey); break;
        case 4:
            if (Net.CommandGetRemotePassword(text, GlobalKey) && text.GetLength() > 127) std::abort();
            break;
        case 5: Net.CommandServerUpdate(GlobalKey); break;
        case 6: Net.CommandGetFirstProject(text, a, b, c, d, GlobalKey, done); break;
        default: Net.CommandSetRaspiConfig(GlobalKey, L"p", L"u", L"pw", L"e", done); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    CNetzwerkHandlingSetup net;
    net.SetSettlePause(0);
    if (!net.Connect(L"127.0.0.1", FuzzLoopback::Port(), nullptr, 2000)) std::abort();
    const int peer = FuzzLoopback::Accept();
    if (peer < 0) std::abort();
    // Once the request has come, the whole answer and then the end of the
    // stream, so no read waits for its time-out.
    std::thread server([peer, Data, Size] {
        std::uint8_t request[512];
        if (::recv(peer, request, sizeof request, 0) > 0 && Size > 1)
            ::send(peer, Data + 1, Size - 1, MSG_NOSIGNAL);
        ::shutdown(peer, SHUT_WR);
    });
    RunCommand(net, Data[0]);
    net.Disconnect();  // also ends the server's wait when nothing was sent
    server.join();
    ::close(peer);
    return 0;
}
