#include "Common/Crypto/CMD5Deferred.h"

void CMD5Deferred::Update(const unsigned char* Data, std::size_t Size) {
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

void CMD5Deferred::HashKept() {
    Digest.Update(Kept.data(), static_cast<unsigned int>(Kept.size()));
    Kept.clear();
}
