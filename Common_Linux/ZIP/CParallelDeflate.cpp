#include "Common_Linux/ZIP/CParallelDeflate.h"

#include <zlib.h>

namespace {

constexpr int FastDeflate = 1;     // zlib's fastest level
constexpr std::size_t Margin = 64;  // room for the sync flush's empty block

}  // namespace

CParallelDeflate::CParallelDeflate() {
    for (unsigned i = 0; i < Workers; ++i) Threads.emplace_back([this] { Run(); });
}

CParallelDeflate::~CParallelDeflate() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
    }
    Changed.notify_all();
    for (std::thread& thread : Threads) thread.join();
}

bool CParallelDeflate::Full() {
    std::lock_guard<std::mutex> guard(Lock);
    return Queue.size() >= InFlight;
}

bool CParallelDeflate::Empty() {
    std::lock_guard<std::mutex> guard(Lock);
    return Queue.empty();
}

void CParallelDeflate::Submit(std::unique_ptr<CPiece> Piece) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Queue.push_back(std::move(Piece));
    }
    Changed.notify_all();
}

std::unique_ptr<CParallelDeflate::CPiece> CParallelDeflate::TakeOldest() {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return Queue.front()->Done; });
    std::unique_ptr<CPiece> piece = std::move(Queue.front());
    Queue.pop_front();
    return piece;
}

bool CParallelDeflate::Deflate(CPiece& Piece) {
    z_stream stream{};
    if (deflateInit2(&stream, FastDeflate, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = Piece.Dictionary.empty() ||
              deflateSetDictionary(&stream, Piece.Dictionary.data(),
                                   static_cast<uInt>(Piece.Dictionary.size())) == Z_OK;
    Piece.Out.resize(deflateBound(&stream, static_cast<uLong>(Piece.In.size())) + Margin);
    stream.next_in = Piece.In.data();
    stream.avail_in = static_cast<uInt>(Piece.In.size());
    stream.next_out = Piece.Out.data();
    stream.avail_out = static_cast<uInt>(Piece.Out.size());
    if (ok) {
        const int result = deflate(&stream, Piece.Last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = Piece.Last ? result == Z_STREAM_END
                        : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    }
    Piece.Out.resize(Piece.Out.size() - stream.avail_out);
    deflateEnd(&stream);
    return ok;
}

void CParallelDeflate::Run() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        CPiece* next = nullptr;
        Changed.wait(guard, [&] {
            for (auto& piece : Queue) {
                if (!piece->Started) {
                    next = piece.get();
                    return true;
                }
            }
            return Ending;
        });
        if (!next) return;
        next->Started = true;
        guard.unlock();
        const bool ok = Deflate(*next);
        guard.lock();
        next->Ok = ok;
        next->Done = true;
        Changed.notify_all();
    }
}
