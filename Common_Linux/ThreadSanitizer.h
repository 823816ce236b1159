// Tells ThreadSanitizer about hand-overs it cannot see. A record posted
// through a System V message queue passes from the sending thread to the
// receiving one through the kernel (msgsnd, msgrcv), which orders the two;
// ThreadSanitizer does not intercept those calls, so without these marks it
// reports every posted record as a race. Empty in every other build.
//
//   TSAN_RELEASE(record);  // sender, before the record leaves
//   TSAN_ACQUIRE(record);  // receiver, once it has the record
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZELVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZELVANE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* Address);
extern "C" void __tsan_release(void* Address);
#define TSAN_RELEASE(Address)                  \
    do {                                       \
        if (Address) __tsan_release(Address);  \
    } while (0)
#define TSAN_ACQUIRE(Address)                  \
    do {                                       \
        if (Address) __tsan_acquire(Address);  \
    } while (0)
#else
#define TSAN_RELEASE(Address) ((void)0)
#define TSAN_ACQUIRE(Address) ((void)0)
#endif
