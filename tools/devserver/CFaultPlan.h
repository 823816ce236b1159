// Faults that a test asks the dev server to show: answers spoilt on the way
// out (wrong checksum, wrong command ID, none at all, connection dropped) and
// refusals that a real server gives in rare states (backup running, parallel
// synchronisation, no more clients), and faults of a download (wrong chunk
// digests, a file never ready, stray readiness answers, a connection lost in
// the middle of a file, a scan result that is not XML).
//
// Each rule names a command and how often it strikes: Times = n spoils the
// next n matching requests, Times = 0 every one. Counts are shared by all
// connections, so "the first login is refused" holds across reconnects.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Common_Linux/CString.h"

enum class CFaultKind {
    WrongChecksum,       // the answer's checksum byte is flipped
    WrongCommandID,      // the answer echoes another ID (checksum still right)
    NoAnswer,            // the request is handled but not answered
    Drop,                // the connection is closed instead of answering
    BackupRunning,       // key exchange: sixteen zero bytes
    RefuseParallelSync,  // login: status 0xAA
    RefuseNoMoreClients, // login: status 0xA3
    ChunkWrongMD5,       // file data: the chunk's MD5 text is wrong
    NeverReady,          // readiness: the file is never reported ready
    ReadyBeforeChunk,    // file data: a readiness answer comes before the chunk
    DropInFile,          // file data: half a chunk after the first, then closed
    ScanNotXML,          // scan result: prepared as a file that is not XML
    NoDiscSpace,         // upload announcement: refused with 0xCC 0xCC
    RejectChunk          // upload data: a frame answered 0x00 0x00 (asked for again)
};

struct CFaultRule {
    std::uint8_t Command = 0;
    CFaultKind Kind = CFaultKind::Drop;
    int Times = 0;  // 0: always
};

class CFaultPlan {
public:
    explicit CFaultPlan(const std::vector<CFaultRule>& Rules);

    // Kind names as the configuration writes them ("WrongChecksum", ...).
    static bool ParseKind(const CString& Name, CFaultKind& Kind);
    // The command a refusal belongs to; 0 for the answer faults, which
    // need the command named.
    static std::uint8_t ImpliedCommand(CFaultKind Kind);
    static bool IsAnswerFault(CFaultKind Kind);

    // The answer fault due for this request, used up by the call.
    std::optional<CFaultKind> TakeAnswerFault(std::uint8_t Command);
    // True (and used up) when a rule of this kind is due for Command.
    bool Take(std::uint8_t Command, CFaultKind Kind);

private:
    struct Armed {
        CFaultRule Rule;
        int Left;
    };
    bool Due(Armed& Entry);

    std::mutex Lock;
    std::vector<Armed> Rules;
};
