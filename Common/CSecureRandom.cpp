/*
 * Draws random bytes from getrandom; the single values and ranges are built on Fill and share its
 * retries and its abort.
 */
#include "Common/CSecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

void CSecureRandom::Fill(void* Buffer, std::size_t Length) {
    auto* bytes = static_cast<unsigned char*>(Buffer);
    std::size_t done = 0;
    while (done < Length) {
        // May return fewer bytes than asked, so the loop goes on behind those already written.
        ssize_t got = getrandom(bytes + done, Length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

namespace {

// Uniform in [0, 1).
double Fraction() {
    std::uint64_t value;
    CSecureRandom::Fill(&value, sizeof value);
    return static_cast<double>(value >> 11) / static_cast<double>(1ULL << 53);
}

}  // namespace

std::uint8_t CSecureRandom::Byte() {
    std::uint8_t value;
    Fill(&value, 1);
    return value;
}

unsigned int CSecureRandom::Between(unsigned int Low, unsigned int High) {
    if (High <= Low) return Low;
    // Adding 1.0 as a double avoids unsigned wrap over the full range. For 1 to 6, fraction 0.99
    // gives 1 + 5 = 6.
    return Low + static_cast<unsigned int>(Fraction() * (static_cast<double>(High - Low) + 1.0));
}
