// Whether the system log's socket takes a connection decides where the
// client's lines go; a socket of either kind counts, anything else does not.
#include "Linux/Client/CLogSink.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace {

// A listening (stream) or bound (datagram) socket at path.
int SocketAt(const std::string& path, int type) {
    const int fd = ::socket(AF_UNIX, type, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (type == SOCK_STREAM) ::listen(fd, 1);
    return fd;
}

TEST(CLogSink, SystemLogIsReachableOnlyThroughASocket) {
    TempDir dir;
    dir.WriteFile("plain-file", "");
    const int datagram = SocketAt(dir.Path() + "/dgram", SOCK_DGRAM);
    const int stream = SocketAt(dir.Path() + "/stream", SOCK_STREAM);
    const struct {
        std::string path;
        bool reachable;
        const char* reason;
    } cases[] = {
        {dir.Path() + "/dgram", true, ""},
        {dir.Path() + "/stream", true, ""},
        {dir.Path() + "/missing", false, "No such file or directory"},
        {dir.Path() + "/plain-file", false, "Connection refused"},
        {"/" + std::string(200, 'x'), false, "File name too long"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(CLogSink::Reachable(c.path.c_str(), reason), c.reachable) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    ::close(datagram);
    ::close(stream);
}

}  // namespace
