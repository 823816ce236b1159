// Throughput of the AES helper and the MD5 digest over 64 MiB, beside
// OpenSSL's EVP aes-128-ecb and MD5 on the same buffer in the same run.
// OpenSSL is measured twice: as it comes (AES-NI where the processor has it)
// and in a child process with AES-NI masked, its own software path, which is
// the yardstick for our table-driven rounds.
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CAesNi.h"
#include "Common/Crypto/CMD5Generator.h"

namespace {

// 64u << 20 is 67108864 bytes. It is a multiple of 16, so AES needs no padding, and of 8, so the
// steps in RandomBuffer end exactly at the end; it also fits the int length that EVP_CipherUpdate
// takes.
constexpr std::size_t BufferSize = 64u << 20;
constexpr int Repeats = 5;
const unsigned char Key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Passed by MeasureOpenSslSoftware to the child and recognised by main, which then only measures
// OpenSSL and prints two numbers.
const char* const SoftwareOnlyFlag = "--openssl-software";

double CpuSeconds() {
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// MiB/s of the best of a few runs, in processor time, so that other load on
// the machine does not count against either side.
double Throughput(const std::function<void()>& run) {
    // Starts above any real run time, so the first run replaces it.
    double best = 1e30;
    for (int i = 0; i < Repeats; ++i) {
        const double start = CpuSeconds();
        run();
        best = std::min(best, CpuSeconds() - start);
    }
    // The amount is fixed at BufferSize, so each timed function has to process that many bytes in
    // total. A best run of 0.1 s gives 64 / 0.1 = 640 MiB/s.
    return static_cast<double>(BufferSize) / (1 << 20) / best;
}

std::vector<char> RandomBuffer() {
    std::vector<char> data(BufferSize);
    // The fixed seed gives the same bytes in every run, and in the child process as well.
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i < data.size(); i += 8) {
        const auto v = gen();
        std::memcpy(&data[i], &v, 8);
    }
    return data;
}

void OpenSslAes(bool encrypt, const std::vector<char>& in, std::vector<char>& out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, Key, nullptr, encrypt ? 1 : 0);
    // With padding off, Update delivers all the whole blocks and no final call is needed. With it
    // on, decryption would hold back the last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
}

struct AesFigures {
    double encrypt = 0, decrypt = 0;
};

AesFigures MeasureOpenSslAes(const std::vector<char>& plain, std::vector<char>& cipher,
                             std::vector<char>& back) {
    AesFigures f;
    // The order counts: decryption reads the cipher text that the last encryption run left in
    // cipher, and back ends up holding the plain text again.
    f.encrypt = Throughput([&] { OpenSslAes(true, plain, cipher); });
    f.decrypt = Throughput([&] { OpenSslAes(false, cipher, back); });
    return f;
}

AesFigures MeasureOurAes(bool tableOnly, const std::vector<char>& plain, std::vector<char>& cipher,
                         std::vector<char>& back) {
    CAES aes;
    // Without this call CAES is left to pick its own path; main asks for that only where AES-NI is
    // available.
    if (tableOnly) aes.UseTablePath();
    aes.SetBinKey(reinterpret_cast<const char*>(Key));
    const auto size = static_cast<unsigned int>(plain.size());
    unsigned int written = 0;
    AesFigures f;
    f.encrypt = Throughput([&] { aes.EncryptBinary(plain.data(), size, cipher.data(), &written); });
    f.decrypt = Throughput([&] { aes.DecryptBinary(cipher.data(), size, back.data(), &written); });
    return f;
}

// OpenSSL's figures with AES-NI masked, measured by this program run again
// as a child: the mask only counts when set before OpenSSL initialises.
bool MeasureOpenSslSoftware(AesFigures& f) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe, so what main prints there under
        // SoftwareOnlyFlag arrives in answer.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        // Set in the child alone, so the parent's environment and its own OpenSSL figures stay as
        // they are; execl hands the changed environment on to the new program.
        setenv("OPENSSL_ia32cap", "~0x200000200000000", 1);
        execl("/proc/self/exe", "crypto_bench", SoftwareOnlyFlag, static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the flush of stdio buffers copied by fork,
        // which would send the parent's pending output into the pipe; the status 127 makes the
        // parent return false.
        _exit(127);
    }
    // As long as the parent held this end open, fgets would never see the end of the pipe if the
    // child died without a line.
    close(fds[1]);
    char answer[128] = {};
    FILE* in = fdopen(fds[0], "r");
    const bool read = in && std::fgets(answer, sizeof answer, in) != nullptr;
    if (in) std::fclose(in);
    int status = 0;
    waitpid(child, &status, 0);
    // The figures count only if a line came, the child ended normally with 0 and both numbers
    // parse; the "%lf %lf" here has to match what main prints in the child.
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(answer, "%lf %lf", &f.encrypt, &f.decrypt) == 2;
}

std::string Md5Ours(const std::vector<char>& data) {
    CMD5Generator md5;
    md5.Init();
    md5.Update(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned int>(data.size()));
    md5.Final();
    return md5.GenerateResult().ToUtf8();
}

// The two halves of the buffer as two digests fed side by side, as a
// download takes a chunk's and the file's.
std::string Md5OursTwo(const std::vector<char>& data) {
    const std::size_t half = data.size() / 2;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    CMD5Generator first, second;
    // The second length is the rest and not half again, so an odd size would lose no byte.
    CMD5Generator::UpdateTwo(first, bytes, half, second, bytes + half, data.size() - half);
    first.Final();
    second.Final();
    return first.GenerateResult().ToUtf8() + second.GenerateResult().ToUtf8();
}

std::string Md5OpenSsl(const char* data, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr);
    // Lower-case hexadecimal, 32 digits for the 16 bytes of MD5. main compares it as text with
    // GenerateResult, so both sides need the same form.
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

void PrintAes(const char* label, const AesFigures& ours, const AesFigures& yardstick, double goal) {
    // Ratios to the yardstick, and both have to reach the goal: 450 and 350 MiB/s against 500 each
    // give 0.90x and 0.70x, which is NOT met for a goal of 0.8.
    const double enc = ours.encrypt / yardstick.encrypt, dec = ours.decrypt / yardstick.decrypt;
    std::printf("%-34s encrypt %7.0f MiB/s (%.2fx)  decrypt %7.0f MiB/s (%.2fx)  goal %.1fx: %s\n",
                label, ours.encrypt, enc, ours.decrypt, dec, goal,
                enc >= goal && dec >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<char> plain = RandomBuffer();
    std::vector<char> cipher(BufferSize), back(BufferSize + 1), reference(BufferSize);

    // Comes before any other output, because the parent reads just the first line from the pipe.
    if (argc > 1 && std::strcmp(argv[1], SoftwareOnlyFlag) == 0) {
        const AesFigures f = MeasureOpenSslAes(plain, cipher, back);
        std::printf("%f %f\n", f.encrypt, f.decrypt);
        return 0;
    }

    std::printf("Buffer %zu MiB, best of %d runs in processor time, AES-NI on this processor: %s\n", BufferSize >> 20,
                Repeats, CAesNi::Available() ? "yes" : "no");

    // Leaves OpenSSL's cipher text in reference, against which the output of CAES is compared
    // below.
    const AesFigures openssl = MeasureOpenSslAes(plain, reference, back);
    AesFigures software;
    const bool haveSoftware = MeasureOpenSslSoftware(software);
    std::printf("OpenSSL EVP aes-128-ecb           encrypt %7.0f MiB/s  decrypt %7.0f MiB/s\n",
                openssl.encrypt, openssl.decrypt);
    if (haveSoftware)
        std::printf("OpenSSL without AES-NI            encrypt %7.0f MiB/s  decrypt %7.0f MiB/s\n",
                    software.encrypt, software.decrypt);

    const AesFigures table = MeasureOurAes(true, plain, cipher, back);
    // Checked before the AES-NI measurement overwrites cipher and back. back is one byte longer
    // than plain, hence memcmp over BufferSize instead of ==.
    const bool tableAgrees = cipher == reference && std::memcmp(back.data(), plain.data(), BufferSize) == 0;
    if (haveSoftware) PrintAes("CAES table rounds vs software", table, software, 0.8);
    if (CAesNi::Available()) {
        const AesFigures hardware = MeasureOurAes(false, plain, cipher, back);
        PrintAes("CAES AES-NI vs OpenSSL AES-NI", hardware, openssl, 0.5);
    }
    // Without AES-NI the buffers still hold the table results, so this repeats the check above and
    // cannot fail on its own.
    const bool hardwareAgrees = cipher == reference && std::memcmp(back.data(), plain.data(), BufferSize) == 0;

    std::string ours, theirs;
    const double md5Ours = Throughput([&] { ours = Md5Ours(plain); });
    const double md5OpenSsl = Throughput([&] { theirs = Md5OpenSsl(plain.data(), plain.size()); });
    std::string oursTwo, theirsTwo;
    const double md5Two = Throughput([&] { oursTwo = Md5OursTwo(plain); });
    const std::size_t half = plain.size() / 2;
    // Both halves together are BufferSize bytes again, so the figure compares directly with the
    // side-by-side one.
    const double md5OpenSslTwo = Throughput([&] {
        theirsTwo = Md5OpenSsl(plain.data(), half) +
                    Md5OpenSsl(plain.data() + half, plain.size() - half);
    });
    std::printf("OpenSSL MD5                       %7.0f MiB/s\n", md5OpenSsl);
    std::printf("CMD5Generator                     %7.0f MiB/s (%.2fx)  goal 0.8x: %s\n", md5Ours,
                md5Ours / md5OpenSsl, md5Ours / md5OpenSsl >= 0.8 ? "met" : "NOT met");
    std::printf("OpenSSL MD5, two halves in turn   %7.0f MiB/s\n", md5OpenSslTwo);
    std::printf("CMD5Generator, two side by side   %7.0f MiB/s (%.2fx)\n", md5Two,
                md5Two / md5OpenSslTwo);

    const bool agree = tableAgrees && hardwareAgrees && ours == theirs && oursTwo == theirsTwo;
    std::printf("Outputs equal to OpenSSL's: %s\n", agree ? "yes" : "NO");
    // Only wrong output fails the program; a missed goal or a missing software yardstick does not
    // change the exit code.
    return agree ? 0 : 1;
}
