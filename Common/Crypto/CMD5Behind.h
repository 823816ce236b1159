// Feeds an MD5 digest on a thread of its own: the caller hands over one
// piece at a time and goes on reading or writing the next, so a file is
// hashed at about the cost of the slower of the two.
//
// Owned by one caller thread; the digest belongs to the caller and must
// not be touched until Wait returns. A piece must stay untouched until the
// next Hash or Wait returns. The destructor waits for the piece in hand.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class CMD5Generator;

class CMD5Behind {
public:
    explicit CMD5Behind(CMD5Generator& Digest);
    ~CMD5Behind();
    CMD5Behind(const CMD5Behind&) = delete;
    CMD5Behind& operator=(const CMD5Behind&) = delete;

    // Waits for the previous piece, then hashes this one in the background.
    void Hash(const void* Data, std::size_t Size);
    // Returns once every piece handed over is in the digest.
    void Wait();

private:
    void Run();

    CMD5Generator& Digest;
    std::mutex Lock;
    std::condition_variable Changed;
    const unsigned char* Pending = nullptr;
    std::size_t PendingSize = 0;
    bool Ending = false;
    std::thread Worker;
};
