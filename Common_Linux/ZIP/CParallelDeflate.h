// Deflates a file in pieces on two worker threads while the caller reads
// (and hashes) the next ones; the caller takes the outputs back in order.
// Each piece is deflated on its own by ISA-L's igzip at level 1 (the size
// zlib's fastest level makes, for a third of its processor time) with the
// 32 KiB before it as its dictionary; every piece but the last ends on a
// byte boundary (a sync flush) and the last ends the stream, so the
// outputs joined are one raw deflate stream that any inflater reads.
//
// The workers start with the first piece that is not the last; a file of
// one piece is deflated in Submit on the caller's thread.
//
// Owned by one caller thread; at most InFlight pieces are held at once, so
// memory stays bounded whatever the file's size. The caller may hand a
// piece it took back in again: its buffers are reused without clearing.
// A piece that could not be deflated comes back with Ok false. The
// destructor deflates what is still queued and stops the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CParallelDeflate {
public:
    // 1 MiB pieces cost well under 0.1% in size against one stream.
    static constexpr std::size_t PieceBytes = 1 << 20;

    struct CPiece {
        std::vector<unsigned char> In;
        std::vector<unsigned char> Dictionary;  // up to 32 KiB of input before In
        std::vector<unsigned char> Out;  // keeps its room when a piece is used again
        std::size_t OutLength = 0;       // the deflated bytes at the start of Out
        bool Last = false;  // ends the stream
        bool Ok = false;
        bool Started = false;
        bool Done = false;
    };

    CParallelDeflate();
    ~CParallelDeflate();
    CParallelDeflate(const CParallelDeflate&) = delete;
    CParallelDeflate& operator=(const CParallelDeflate&) = delete;

    // True when the caller should take a piece back before it submits one.
    bool Full();
    bool Empty();
    void Submit(std::unique_ptr<CPiece> Piece);
    // The oldest piece once deflated.
    std::unique_ptr<CPiece> TakeOldest();

private:
    static constexpr unsigned Workers = 2;
    static constexpr std::size_t InFlight = 4;

    static bool Deflate(CPiece& Piece, unsigned char* Work);
    void Run();

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<CPiece>> Queue;  // in file order
    bool Ending = false;
    std::vector<std::thread> Threads;  // started and joined by the owner alone
};
