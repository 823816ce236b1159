// A disc that fills up after a given number of bytes per file, for this
// process only (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write fails
// with EFBIG instead of ending the process). The limit and the signal's
// handler are restored when the object goes.
#pragma once

#include <sys/resource.h>

#include <csignal>

class DiscLimit {
public:
    explicit DiscLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &Saved);
        OldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = Saved;
        small.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~DiscLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Saved);
        ::signal(SIGXFSZ, OldHandler);
    }
    DiscLimit(const DiscLimit&) = delete;
    DiscLimit& operator=(const DiscLimit&) = delete;

private:
    rlimit Saved{};
    sighandler_t OldHandler;
};
