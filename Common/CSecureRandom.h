// Unpredictable bytes from the kernel's cryptographic generator (getrandom).
// Keys, scramble bytes, filler and random names of the protocol come from
// here; the process-wide pseudo-random generator is never used for them.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CSecureRandom {
public:
    // Fills Length bytes. The kernel generator cannot fail once seeded;
    // should it, the process stops rather than continue with weak keys.
    static void Fill(void* Buffer, std::size_t Length);
    static std::uint8_t Byte();
    // Uniform in [Low, High], both included.
    static unsigned int Between(unsigned int Low, unsigned int High);
};
