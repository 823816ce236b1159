/*
 * Encrypts and decrypts single blocks with Rijndael for keys and blocks of 16, 24 or 32 bytes.
 * MakeKey must come first: it expands the key into one schedule for each direction and, where
 * possible, copies both as bytes for the processor's AES instructions. Blocks of 16 bytes take the
 * unrolled Def methods, other sizes the General ones; EncryptBlocks and DecryptBlocks handle runs
 * of 16-byte blocks and prefer the hardware. MakeKey stores the chain, but these block methods do
 * not mix it in, so each block is processed on its own.
 */
#include "Common/Crypto/CRijndael.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Common/Crypto/CAesNi.h"
#include "Common/Crypto/RijndaelTables.h"

namespace {

using namespace RijndaelTables;

// The tables are worked out at compile time, each from those above it, so their order matters.
constexpr ByteTable kAlog = MakeAlog();
constexpr ByteTable kLog = MakeLog(kAlog);
constexpr ByteTable kS = MakeS(kAlog, kLog);
constexpr ByteTable kSi = Invert(kS);
constexpr WordTable kT1 = MakeColumnTable(&kS, MixColumns, kAlog, kLog);
constexpr WordTable kT5 = MakeColumnTable(&kSi, InvMixColumns, kAlog, kLog);
// No S-box is passed here, because this table serves round keys, which are inverse-mixed but not
// substituted.
constexpr WordTable kU1 = MakeColumnTable(nullptr, InvMixColumns, kAlog, kLog);

static_assert(kS[0x00] == 0x63 && kS[0x53] == 0xED, "S-box");
// The entry is the S-box value 0x63 multiplied by 2, 1, 1 and 3 in the cipher's byte field: C6,
// 63, 63, A5. A wrong table stops the build.
static_assert(kT1[0x00] == 0xC66363A5, "encryption table");

// Words are taken from and written to bytes most significant byte first.
inline std::uint32_t Load(const char* p) {
    // Where char is signed, a byte from 0x80 up would extend its sign over the higher bytes of the
    // word, hence the unsigned view.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

inline void Store(char* p, std::uint32_t w) {
    auto* b = reinterpret_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(w >> 24);
    b[1] = static_cast<unsigned char>(w >> 16);
    b[2] = static_cast<unsigned char>(w >> 8);
    b[3] = static_cast<unsigned char>(w);
}

// Byte 0 is the most significant, matching Load: for 0x11223344, B0 gives 0x11 and B3 gives 0x44.
inline unsigned B0(std::uint32_t w) { return w >> 24; }
inline unsigned B1(std::uint32_t w) { return (w >> 16) & 0xFF; }
inline unsigned B2(std::uint32_t w) { return (w >> 8) & 0xFF; }
inline unsigned B3(std::uint32_t w) { return w & 0xFF; }

// Rebuilds a word from the bytes that B0 to B3 take apart; each argument must be at most 0xFF, or
// it would spill into its neighbour.
inline std::uint32_t Bytes(unsigned b0, unsigned b1, unsigned b2, unsigned b3) {
    return static_cast<std::uint32_t>(b0) << 24 | static_cast<std::uint32_t>(b1) << 16 |
           static_cast<std::uint32_t>(b2) << 8 | static_cast<std::uint32_t>(b3);
}

void Wipe(void* p, std::size_t size) {
    // Writing through volatile keeps the compiler from dropping the stores as useless just before
    // the memory goes away.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (size-- > 0) *v++ = 0;
}

// Row shift index into sm_shifts for 4, 6 or 8 columns.
inline int ShiftRow(int blockWords) { return blockWords == 4 ? 0 : (blockWords == 6 ? 1 : 2); }

}  // namespace

const char* const CRijndael::sm_szErrorMsg1 = "Object not Initialized";
const char* const CRijndael::sm_szErrorMsg2 = "Data not multiple of Block Size";

const std::array<std::uint8_t, 256> CRijndael::sm_alog = kAlog;
const std::array<std::uint8_t, 256> CRijndael::sm_log = kLog;
const std::array<std::uint8_t, 256> CRijndael::sm_S = kS;
const std::array<std::uint8_t, 256> CRijndael::sm_Si = kSi;
const std::array<std::uint32_t, 256> CRijndael::sm_T1 = kT1;
// A byte from the next row contributes the same mixed column moved down by one byte, so these
// tables are rotations of the first: 0xC66363A5 becomes 0xA5C66363 here.
const std::array<std::uint32_t, 256> CRijndael::sm_T2 = RotateRight(kT1, 8);
const std::array<std::uint32_t, 256> CRijndael::sm_T3 = RotateRight(kT1, 16);
const std::array<std::uint32_t, 256> CRijndael::sm_T4 = RotateRight(kT1, 24);
const std::array<std::uint32_t, 256> CRijndael::sm_T5 = kT5;
const std::array<std::uint32_t, 256> CRijndael::sm_T6 = RotateRight(kT5, 8);
const std::array<std::uint32_t, 256> CRijndael::sm_T7 = RotateRight(kT5, 16);
const std::array<std::uint32_t, 256> CRijndael::sm_T8 = RotateRight(kT5, 24);
const std::array<std::uint32_t, 256> CRijndael::sm_U1 = kU1;
const std::array<std::uint32_t, 256> CRijndael::sm_U2 = RotateRight(kU1, 8);
const std::array<std::uint32_t, 256> CRijndael::sm_U3 = RotateRight(kU1, 16);
const std::array<std::uint32_t, 256> CRijndael::sm_U4 = RotateRight(kU1, 24);
// The longest expansion is a 16-byte key with a 32-byte block: 15 rows of 8 make 120 words, 4 per
// pass. After the first 4 words that takes 29 constants, within the 30 held.
const std::array<std::uint8_t, 30> CRijndael::sm_rcon = MakeRcon();
// Row shift offsets for 4, 6 and 8 columns: {encryption, decryption} per row.
const int CRijndael::sm_shifts[3][4][2] = {{{0, 0}, {1, 3}, {2, 2}, {3, 1}},
                                           {{0, 0}, {1, 5}, {2, 4}, {3, 3}},
                                           {{0, 0}, {1, 7}, {3, 5}, {4, 4}}};
const char CRijndael::sm_chain0[32] = {};

CRijndael::CRijndael() = default;

// Round keys are key material: they are not left behind in freed memory.
CRijndael::~CRijndael() {
    Wipe(m_Ke, sizeof m_Ke);
    Wipe(m_Kd, sizeof m_Kd);
    Wipe(m_KeHw, sizeof m_KeHw);
    Wipe(m_KdHw, sizeof m_KdHw);
    Wipe(tk, sizeof tk);
}

void CRijndael::MakeKey(const char* key, const char* chain, int keylength, int blockSize) {
    // The arguments are checked before anything changes, so a rejected call leaves an earlier key
    // in force.
    if (key == nullptr) throw std::invalid_argument("Empty key");
    if (keylength != 16 && keylength != 24 && keylength != 32)
        throw std::invalid_argument("Incorrect key length");
    if (blockSize != 16 && blockSize != 24 && blockSize != 32)
        throw std::invalid_argument("Incorrect block length");
    // Both flags drop before the schedules are rewritten. PrepareHardwareKeys may return without
    // touching m_bHardware, so a hardware setting from an earlier key would otherwise outlive it.
    m_bKeyInit = false;
    m_bHardware = false;
    m_keylength = keylength;
    m_blockSize = blockSize;
    // A given chain must hold blockSize bytes; the fallback has 32, enough for the largest block.
    std::memcpy(m_chain0, chain ? chain : sm_chain0, blockSize);
    std::memcpy(m_chain, m_chain0, blockSize);
    const int keyWords = keylength / 4;
    const int blockWords = blockSize / 4;
    // The longer of key and block sets the rounds: 16 and 16 bytes give 4 + 6 = 10, while a
    // 32-byte key or block gives 14.
    m_iROUNDS = std::max(keyWords, blockWords) + 6;
    for (int i = 0; i < keyWords; ++i) tk[i] = Load(key + 4 * i);
    ExpandKey(keyWords, blockWords);
    // This works on the finished decryption schedule, and PrepareHardwareKeys copies the result,
    // so the three steps must keep this order.
    InvertMixColumns(blockWords);
    m_bKeyInit = true;
    PrepareHardwareKeys();
}

// Fills m_Ke row by row and m_Kd in reverse row order from the key words in tk.
void CRijndael::ExpandKey(int keyWords, int blockWords) {
    // One row is needed before the first round and one for each round: 11 * 4 = 44 words for a
    // 16-byte key and block.
    const int total = (m_iROUNDS + 1) * blockWords;
    int filled = 0;
    auto place = [&]() {
        // The last pass may be cut short: a 24-byte key with 16-byte blocks needs 52 words, so
        // after eight passes of 6 the ninth places only 4.
        for (int j = 0; j < keyWords && filled < total; ++j, ++filled) {
            m_Ke[filled / blockWords][filled % blockWords] = tk[j];
            // Decryption undoes the rounds from the last to the first, so with 10 rounds
            // encryption row 0 lands in row 10.
            m_Kd[m_iROUNDS - filled / blockWords][filled % blockWords] = tk[j];
        }
    };
    place();
    int rcon = 0;
    while (filled < total) {
        std::uint32_t tt = tk[keyWords - 1];
        // The bytes of the last word are taken in the order 1, 2, 3, 0, a rotation by one byte,
        // then substituted; the round constant touches only the top byte.
        tk[0] ^= Bytes(sm_S[B1(tt)] ^ sm_rcon[rcon++], sm_S[B2(tt)], sm_S[B3(tt)], sm_S[B0(tt)]);
        if (keyWords != 8) {
            // Each word takes in its already updated neighbour, so the loop must run upwards.
            for (int i = 1; i < keyWords; ++i) tk[i] ^= tk[i - 1];
        } else {
            for (int i = 1; i < 4; ++i) tk[i] ^= tk[i - 1];
            // Keys of 8 words get a second substitution halfway, without rotation or constant. It
            // uses the new tk[3], so it has to follow the loop above.
            tt = tk[3];
            tk[4] ^= Bytes(sm_S[B0(tt)], sm_S[B1(tt)], sm_S[B2(tt)], sm_S[B3(tt)]);
            for (int i = 5; i < 8; ++i) tk[i] ^= tk[i - 1];
        }
        place();
    }
}

// The inner decryption round keys take the inverse column mixing, so that
// decryption runs with the same table structure as encryption.
void CRijndael::InvertMixColumns(int blockWords) {
    // The first and last rows are left out, because they are added where no column mixing takes
    // place.
    for (int r = 1; r < m_iROUNDS; ++r) {
        for (int j = 0; j < blockWords; ++j) {
            const std::uint32_t tt = m_Kd[r][j];
            m_Kd[r][j] = sm_U1[B0(tt)] ^ sm_U2[B1(tt)] ^ sm_U3[B2(tt)] ^ sm_U4[B3(tt)];
        }
    }
}

void CRijndael::PrepareHardwareKeys() {
    // The AES instructions work on 16-byte blocks only; in the other cases m_bHardware stays false
    // and the tables do the work.
    if (m_blockSize != 16 || m_bTableOnly || !CAesNi::Available()) return;
    for (int r = 0; r <= m_iROUNDS; ++r) {
        for (int j = 0; j < 4; ++j) {
            // Store puts the top byte first, so the round keys lie in the same byte order as the
            // data blocks. The decryption rows are already reversed and inverse-mixed, the form
            // that the AES-NI decryption rounds work with.
            Store(reinterpret_cast<char*>(&m_KeHw[r][4 * j]), m_Ke[r][j]);
            Store(reinterpret_cast<char*>(&m_KdHw[r][4 * j]), m_Kd[r][j]);
        }
    }
    m_bHardware = true;
}

void CRijndael::CheckKeyed() const {
    if (!m_bKeyInit) throw std::logic_error(sm_szErrorMsg1);
}

void CRijndael::EncryptBlock(const char* in, char* result) {
    // The 16-byte path checks the key itself, so on either path an object without a key throws
    // before any round key is used.
    if (m_blockSize == 16) return DefEncryptBlock(in, result);
    CheckKeyed();
    GeneralEncrypt(in, result);
}

void CRijndael::DecryptBlock(const char* in, char* result) {
    if (m_blockSize == 16) return DefDecryptBlock(in, result);
    CheckKeyed();
    GeneralDecrypt(in, result);
}

void CRijndael::DefEncryptBlock(const char* in, char* result) {
    CheckKeyed();
    const auto& T1 = sm_T1;
    const auto& T2 = sm_T2;
    const auto& T3 = sm_T3;
    const auto& T4 = sm_T4;
    // The whole input is loaded before the first Store, so in and result may be the same buffer.
    std::uint32_t t0 = Load(in) ^ m_Ke[0][0];
    std::uint32_t t1 = Load(in + 4) ^ m_Ke[0][1];
    std::uint32_t t2 = Load(in + 8) ^ m_Ke[0][2];
    std::uint32_t t3 = Load(in + 12) ^ m_Ke[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const std::uint32_t* k = m_Ke[r];
        // One lookup per byte does substitution and column mixing together. Row shifting lies in
        // the choice of words: column 0 takes its bytes from t0, t1, t2 and t3, and column 3 wraps
        // round to t3, t0, t1 and t2.
        const std::uint32_t a0 = T1[B0(t0)] ^ T2[B1(t1)] ^ T3[B2(t2)] ^ T4[B3(t3)] ^ k[0];
        const std::uint32_t a1 = T1[B0(t1)] ^ T2[B1(t2)] ^ T3[B2(t3)] ^ T4[B3(t0)] ^ k[1];
        const std::uint32_t a2 = T1[B0(t2)] ^ T2[B1(t3)] ^ T3[B2(t0)] ^ T4[B3(t1)] ^ k[2];
        const std::uint32_t a3 = T1[B0(t3)] ^ T2[B1(t0)] ^ T3[B2(t1)] ^ T4[B3(t2)] ^ k[3];
        // The old words are replaced only now, since every new column needs all four of them.
        t0 = a0, t1 = a1, t2 = a2, t3 = a3;
    }
    const std::uint32_t* k = m_Ke[m_iROUNDS];
    const auto& S = sm_S;
    // The last round has no column mixing, so it uses the plain S-box instead of the combined
    // tables.
    Store(result, Bytes(S[B0(t0)], S[B1(t1)], S[B2(t2)], S[B3(t3)]) ^ k[0]);
    Store(result + 4, Bytes(S[B0(t1)], S[B1(t2)], S[B2(t3)], S[B3(t0)]) ^ k[1]);
    Store(result + 8, Bytes(S[B0(t2)], S[B1(t3)], S[B2(t0)], S[B3(t1)]) ^ k[2]);
    Store(result + 12, Bytes(S[B0(t3)], S[B1(t0)], S[B2(t1)], S[B3(t2)]) ^ k[3]);
}

void CRijndael::DefDecryptBlock(const char* in, char* result) {
    CheckKeyed();
    const auto& T5 = sm_T5;
    const auto& T6 = sm_T6;
    const auto& T7 = sm_T7;
    const auto& T8 = sm_T8;
    std::uint32_t t0 = Load(in) ^ m_Kd[0][0];
    std::uint32_t t1 = Load(in + 4) ^ m_Kd[0][1];
    std::uint32_t t2 = Load(in + 8) ^ m_Kd[0][2];
    std::uint32_t t3 = Load(in + 12) ^ m_Kd[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const std::uint32_t* k = m_Kd[r];
        // Rows shift the opposite way to encryption: column 0 takes byte 1 from t3, where
        // encryption took it from t1. The round keys fit in directly because InvertMixColumns has
        // prepared them.
        const std::uint32_t a0 = T5[B0(t0)] ^ T6[B1(t3)] ^ T7[B2(t2)] ^ T8[B3(t1)] ^ k[0];
        const std::uint32_t a1 = T5[B0(t1)] ^ T6[B1(t0)] ^ T7[B2(t3)] ^ T8[B3(t2)] ^ k[1];
        const std::uint32_t a2 = T5[B0(t2)] ^ T6[B1(t1)] ^ T7[B2(t0)] ^ T8[B3(t3)] ^ k[2];
        const std::uint32_t a3 = T5[B0(t3)] ^ T6[B1(t2)] ^ T7[B2(t1)] ^ T8[B3(t0)] ^ k[3];
        t0 = a0, t1 = a1, t2 = a2, t3 = a3;
    }
    const std::uint32_t* k = m_Kd[m_iROUNDS];
    const auto& Si = sm_Si;
    // As in encryption, the last round leaves out the mixing and only substitutes, here with the
    // inverse S-box.
    Store(result, Bytes(Si[B0(t0)], Si[B1(t3)], Si[B2(t2)], Si[B3(t1)]) ^ k[0]);
    Store(result + 4, Bytes(Si[B0(t1)], Si[B1(t0)], Si[B2(t3)], Si[B3(t2)]) ^ k[1]);
    Store(result + 8, Bytes(Si[B0(t2)], Si[B1(t1)], Si[B2(t0)], Si[B3(t3)]) ^ k[2]);
    Store(result + 12, Bytes(Si[B0(t3)], Si[B1(t2)], Si[B2(t1)], Si[B3(t0)]) ^ k[3]);
}

void CRijndael::EncryptBlocks(const char* in, char* result, std::size_t count) {
    CheckKeyed();
    // The 16-byte steps below and the hardware path both assume this block size, so other sizes
    // are refused before any output is written.
    if (m_blockSize != 16) throw std::logic_error(sm_szErrorMsg2);
    if (m_bHardware) return CAesNi::Encrypt(m_KeHw, m_iROUNDS, in, result, count);
    for (std::size_t i = 0; i < count; ++i) DefEncryptBlock(in + 16 * i, result + 16 * i);
}

void CRijndael::DecryptBlocks(const char* in, char* result, std::size_t count) {
    CheckKeyed();
    if (m_blockSize != 16) throw std::logic_error(sm_szErrorMsg2);
    // The hardware path has its own byte copy of the decryption schedule, while the loop below
    // uses the words in m_Kd; both come from the same MakeKey call.
    if (m_bHardware) return CAesNi::Decrypt(m_KdHw, m_iROUNDS, in, result, count);
    for (std::size_t i = 0; i < count; ++i) DefDecryptBlock(in + 16 * i, result + 16 * i);
}

// Any block size: column i of a round takes row k from column i + shift(k).
void CRijndael::GeneralEncrypt(const char* in, char* result) {
    const int bc = m_blockSize / 4;
    const int sc = ShiftRow(bc);
    // Index 0 picks the encryption offsets. With 8 columns they are 1, 3 and 4, so column 6 takes
    // its row 2 byte from column (6 + 3) % 8 = 1.
    const int s1 = sm_shifts[sc][1][0], s2 = sm_shifts[sc][2][0], s3 = sm_shifts[sc][3][0];
    // t and a are not locals of this method, so two General calls on one object must not overlap.
    for (int i = 0; i < bc; ++i) t[i] = Load(in + 4 * i) ^ m_Ke[0][i];
    for (int r = 1; r < m_iROUNDS; ++r) {
        for (int i = 0; i < bc; ++i)
            a[i] = sm_T1[B0(t[i])] ^ sm_T2[B1(t[(i + s1) % bc])] ^ sm_T3[B2(t[(i + s2) % bc])] ^
                   sm_T4[B3(t[(i + s3) % bc])] ^ m_Ke[r][i];
        // The new columns are gathered in a first, because later columns still read the old words
        // in t.
        std::copy(a, a + bc, t);
    }
    for (int i = 0; i < bc; ++i)
        Store(result + 4 * i, Bytes(sm_S[B0(t[i])], sm_S[B1(t[(i + s1) % bc])],
                                    sm_S[B2(t[(i + s2) % bc])], sm_S[B3(t[(i + s3) % bc])]) ^
                                  m_Ke[m_iROUNDS][i]);
}

void CRijndael::GeneralDecrypt(const char* in, char* result) {
    const int bc = m_blockSize / 4;
    const int sc = ShiftRow(bc);
    // Index 1 picks the decryption offsets, which undo the others: each pair adds up to the column
    // count or is zero, such as 3 and 5 for 8 columns.
    const int s1 = sm_shifts[sc][1][1], s2 = sm_shifts[sc][2][1], s3 = sm_shifts[sc][3][1];
    for (int i = 0; i < bc; ++i) t[i] = Load(in + 4 * i) ^ m_Kd[0][i];
    for (int r = 1; r < m_iROUNDS; ++r) {
        for (int i = 0; i < bc; ++i)
            a[i] = sm_T5[B0(t[i])] ^ sm_T6[B1(t[(i + s1) % bc])] ^ sm_T7[B2(t[(i + s2) % bc])] ^
                   sm_T8[B3(t[(i + s3) % bc])] ^ m_Kd[r][i];
        std::copy(a, a + bc, t);
    }
    // The input was fully loaded into t at the start, so writing over it here does no harm when
    // both buffers are the same.
    for (int i = 0; i < bc; ++i)
        Store(result + 4 * i, Bytes(sm_Si[B0(t[i])], sm_Si[B1(t[(i + s1) % bc])],
                                    sm_Si[B2(t[(i + s2) % bc])], sm_Si[B3(t[(i + s3) % bc])]) ^
                                  m_Kd[m_iROUNDS][i]);
}
