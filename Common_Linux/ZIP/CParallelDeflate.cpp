#include "Common_Linux/ZIP/CParallelDeflate.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>

namespace {

constexpr std::uint32_t Level = 1;
// The small size of igzip's tables: as fast on 1 MiB pieces as the default
// here, and small enough to come from the heap again for the next file
// rather than from fresh pages.
constexpr std::size_t LevelBuffer = ISAL_DEF_LVL1_SMALL;

// Room for a piece of Size bytes whatever igzip makes of it: Huffman codes
// of at most 9 bits per literal byte, or stored blocks, plus block headers
// and the sync flush's empty block.
std::size_t Bound(std::size_t Size) {
    return Size + Size / 8 + 1024;
}

}  // namespace

CParallelDeflate::CParallelDeflate() = default;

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
    Piece->Started = Piece->Done = Piece->Ok = false;
    if (Threads.empty() && Piece->Last) {
        // A file of one piece is deflated here: starting workers would cost
        // more than the piece.
        const std::unique_ptr<unsigned char[]> work(new unsigned char[LevelBuffer]);
        Piece->Ok = Deflate(*Piece, work.get());
        Piece->Started = Piece->Done = true;
    } else if (Threads.empty()) {
        for (unsigned i = 0; i < Workers; ++i) Threads.emplace_back([this] { Run(); });
    }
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

bool CParallelDeflate::Deflate(CPiece& Piece, unsigned char* Work) {
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = Level;
    stream.level_buf = Work;
    stream.level_buf_size = static_cast<std::uint32_t>(LevelBuffer);
    stream.flush = Piece.Last ? NO_FLUSH : SYNC_FLUSH;
    stream.end_of_stream = Piece.Last ? 1 : 0;
    if (!Piece.Dictionary.empty() &&
        isal_deflate_set_dict(&stream, Piece.Dictionary.data(),
                              static_cast<std::uint32_t>(Piece.Dictionary.size())) != COMP_OK)
        return false;
    Piece.OutLength = 0;
    if (Piece.Out.size() < Bound(Piece.In.size())) Piece.Out.resize(Bound(Piece.In.size()));
    stream.next_in = Piece.In.data();
    stream.avail_in = static_cast<std::uint32_t>(Piece.In.size());
    stream.next_out = Piece.Out.data();
    stream.avail_out = static_cast<std::uint32_t>(Piece.Out.size());
    // The piece is done once all input is taken and the end, or the next
    // block's header, is due; the bound is room enough for what level 1
    // writes (it falls back to stored blocks), more is given if not.
    const int finished = Piece.Last ? ZSTATE_END : ZSTATE_NEW_HDR;
    bool ok = true;
    for (;;) {
        const std::uint32_t room = stream.avail_out;
        const std::uint32_t left = stream.avail_in;
        // Every call takes input or writes output, or something is wrong.
        ok = isal_deflate(&stream) == COMP_OK &&
             (stream.avail_out < room || stream.avail_in < left);
        if (!ok || (stream.avail_in == 0 && stream.internal_state.state == finished)) break;
        if (stream.avail_out == 0) {
            const std::size_t used = Piece.Out.size();
            Piece.Out.resize(used + used / 2);
            stream.next_out = Piece.Out.data() + used;
            stream.avail_out = static_cast<std::uint32_t>(Piece.Out.size() - used);
        }
    }
    Piece.OutLength = Piece.Out.size() - stream.avail_out;
    return ok;
}

void CParallelDeflate::Run() {
    // igzip's tables, this thread's; igzip sets up what it uses, so the
    // buffer is not cleared (a small file touches a few pages of it).
    const std::unique_ptr<unsigned char[]> work(new unsigned char[LevelBuffer]);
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
        const bool ok = Deflate(*next, work.get());
        guard.lock();
        next->Ok = ok;
        next->Done = true;
        Changed.notify_all();
    }
}
