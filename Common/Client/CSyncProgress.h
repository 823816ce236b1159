// What a synchronisation tells whoever shows its progress: how many steps
// its plan holds, each step once it is settled, and the bytes of every
// file that moved. Called on the thread that runs the synchronisation; an
// observer that shows something elsewhere does its own locking.
#pragma once

#include <cstddef>

class CSyncProgress {
public:
    virtual ~CSyncProgress() = default;
    // The plan holds Steps steps that do something (CSyncPlanText::Actions).
    virtual void Planned(std::size_t Steps) = 0;
    // One of them is settled (done, held back or failed).
    virtual void Settled() = 0;
    // A file of Bytes bytes moved (or was handed to a parallel transfer).
    virtual void Moved(long long Bytes) = 0;
};
