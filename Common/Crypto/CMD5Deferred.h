// An MD5 digest that keeps the bytes it is given and hashes them later,
// side by side with another digest's next bytes (CMD5Generator::UpdateTwo).
// A download checks every chunk's MD5 and takes the whole file's: the file's
// bytes from one chunk are hashed while the next chunk is checked, so the
// two digests cost little more than one.
//
// What does not fit the keeping room is hashed at once, in order. One
// object per digest, on one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "Common/Crypto/CMD5Generator.h"
#include "Common_Linux/CString.h"

class CMD5Deferred {
public:
    // The next bytes of the stream.
    void Update(const unsigned char* Data, std::size_t Size);
    // Other.Update(Data, Size), with the bytes kept so far hashed beside it.
    void HashBeside(CMD5Generator& Other, const unsigned char* Data, std::size_t Size);
    // The digest of every byte given, as 32 hexadecimal characters; ends
    // the digest.
    CString Result();
    // The MD5 text of Data (32 hexadecimal characters and a zero byte into
    // Output); when Beside is given, its kept bytes are hashed alongside.
    static void Generate(const unsigned char* Data, std::size_t Size, CMD5Deferred* Beside,
                         char* Output);

    static constexpr std::size_t Room = 256 * 1024;

private:
    void HashKept();

    CMD5Generator Digest;
    std::vector<unsigned char> Kept;
};
