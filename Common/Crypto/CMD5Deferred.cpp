/*
 * Bytes collect in Kept and reach Digest in arrival order by one of two ways: HashBeside pairs
 * them with another digest's data, and HashKept hashes them alone before an overflow or at the
 * end.
 */
#include "Common/Crypto/CMD5Deferred.h"

#include <cstring>
#include <string>

void CMD5Deferred::Update(const unsigned char* Data, std::size_t Size) {
    // Older bytes are hashed first to keep the order: with 200 KiB kept, a 100 KiB piece would
    // pass 256 KiB, so Kept is emptied before it.
    if (Kept.size() + Size > Room) HashKept();
    if (Size > Room) {
        Digest.Update(Data, static_cast<unsigned int>(Size));
        return;
    }
    Kept.insert(Kept.end(), Data, Data + Size);
}

void CMD5Deferred::HashBeside(CMD5Generator& Other, const unsigned char* Data, std::size_t Size) {
    CMD5Generator::UpdateTwo(Other, Data, Size, Digest, Kept.data(), Kept.size());
    Kept.clear();
}

CString CMD5Deferred::Result() {
    HashKept();
    Digest.Final();
    return Digest.GenerateResult();
}

void CMD5Deferred::Generate(const unsigned char* Data, std::size_t Size, CMD5Deferred* Beside,
                            char* Output) {
    CMD5Generator digest;
    if (Beside != nullptr)
        Beside->HashBeside(digest, Data, Size);
    else
        digest.Update(Data, static_cast<unsigned int>(Size));
    digest.Final();
    const std::string text = digest.GenerateResult().ToUtf8();
    std::memcpy(Output, text.c_str(), text.size() + 1);
}

void CMD5Deferred::HashKept() {
    Digest.Update(Kept.data(), static_cast<unsigned int>(Kept.size()));
    Kept.clear();
}
