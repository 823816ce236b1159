// Packs one local file for an upload in a single read: the bytes that are
// hashed are the bytes that are packed, so the MD5 text announced to the
// server always describes the packed content.
//
// The file becomes a standard zip archive with one entry, "transfer.dat"
// unless the caller names it (read anywhere with libzip, unzip or Python's
// zipfile): stored when a sample of the file looks random (already
// compressed data gains nothing) or the caller asks for it, deflated
// otherwise (CParallelDeflate: igzip's fastest level, in 1 MiB pieces on
// two worker threads that join into one deflate stream). Files larger
// than 2147483647 bytes are copied unpacked. The source is a descriptor the
// caller opened (CProjectFile: never through a link, never a pipe) and
// keeps; it is read from its first byte. A source that is no regular file
// fails; one whose size or modification time changes while it is read is
// reported as Changed and nothing is left behind (the next cycle picks it
// up).
//
// The target is created afresh (CTempFolder::CreateFile) and removed again
// on every failure. Nothing is logged; the result says what happened.
#pragma once

#include <string>

#include "Common_Linux/CString.h"

class CUploadPacker {
public:
    static constexpr long long LargestPackedFile = 2147483647;
    static constexpr const char* EntryName = "transfer.dat";

    enum class CResult {
        Packed,   // Target holds the packed file, FileHash and Size describe the source
        Changed,  // the source changed while it was read (nothing left)
        Failed    // not a regular file, unreadable, or the target not writable
    };

    // How the one entry is written.
    struct COptions {
        bool AlwaysStore = false;            // never deflate
        std::string Entry = EntryName;       // the entry's name in the archive
    };

    // Source: open for reading; Target: a UTF-8 path.
    static CResult Pack(int Source, const std::string& Target, CString& FileHash,
                        long long& Size, const COptions& Options);
    static CResult Pack(int Source, const std::string& Target, CString& FileHash,
                        long long& Size) {
        return Pack(Source, Target, FileHash, Size, COptions());
    }
};
