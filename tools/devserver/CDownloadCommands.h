// Downloads from the dev server: preparation of a project file (0x22),
// readiness (0x30) and the file's data answers (0x31).
//
// 0x22 names the file by folder and file name inside the logged-in
// project; names that would leave the project folder, and anything but a
// regular file, are refused with 0x00 0x00. The faults ChunkWrongMD5,
// NeverReady, ReadyBeforeChunk and DropInFile act here.
#pragma once

class CCommandTable;
struct CCommandContext;

class CDownloadCommands {
public:
    static void Register(CCommandTable& Table);

    static void PrepareReceiveFile(CCommandContext& Context);
    static void FileReadyForTX(CCommandContext& Context);
    static void ReceiveFile(CCommandContext& Context);
};
