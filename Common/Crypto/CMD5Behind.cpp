/*
 * Feeds a digest on a worker thread, one buffer at a time, while the caller goes on. Pending is
 * both the job and the busy sign: Hash sets it, Run clears it, Wait returns once it is null.
 */
#include "Common/Crypto/CMD5Behind.h"

#include "Common/Crypto/CMD5Generator.h"

CMD5Behind::CMD5Behind(CMD5Generator& Digest) : Digest(Digest), Worker([this] { Run(); }) {}

CMD5Behind::~CMD5Behind() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
    }
    Changed.notify_all();
    Worker.join();
}

void CMD5Behind::Hash(const void* Data, std::size_t Size) {
    // Data is not copied: it must stay unchanged until Wait returns.
    Wait();
    {
        std::lock_guard<std::mutex> guard(Lock);
        Pending = static_cast<const unsigned char*>(Data);
        PendingSize = Size;
    }
    Changed.notify_all();
}

void CMD5Behind::Wait() {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return Pending == nullptr; });
}

void CMD5Behind::Run() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Changed.wait(guard, [this] { return Pending != nullptr || Ending; });
        // Pending is tested before Ending counts, so a buffer already handed over is still hashed.
        if (Pending == nullptr) return;
        guard.unlock();
        Digest.Update(Pending, static_cast<unsigned int>(PendingSize));
        guard.lock();
        Pending = nullptr;
        Changed.notify_all();
    }
}
