// Uploads to the dev server: the announcement (0x32) and the data frames
// with their end frame (0x33).
//
// The announcement is refused with 0xAA 0xAA when the user may not write
// to the folder, with 0xCC 0xCC under the fault NoDiscSpace, and with
// 0x00 0x00 for names that would leave the project folder. A data frame
// that fails its checks (or the fault RejectChunk) gets 0x00 0x00 and is
// asked for again. The end frame is answered at once; the file is unpacked,
// checked and installed before the connection's next request is handled
// (FinishPending), so the client's availability check waits for it.
#pragma once

class CCommandTable;
struct CCommandContext;
class CDevServerState;
struct CSessionState;

class CUploadCommands {
public:
    static void Register(CCommandTable& Table);

    static void PrepareTransmitFile(CCommandContext& Context);
    static void TXFileClient2Server(CCommandContext& Context);
    // Installs an upload whose end frame has arrived; nothing otherwise.
    static void FinishPending(CSessionState& State);
};
