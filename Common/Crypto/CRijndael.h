// The Rijndael block cipher with its full parameter set: 16-, 24- and
// 32-byte keys and blocks. With a 16-byte key and 16-byte blocks it is
// AES-128. Blocks of 16 bytes go through the table-driven rounds, or through
// the processor's AES instructions for runs of blocks when it has them.
//
// Misuse is a programming error and throws: MakeKey with a bad key or block
// length raises std::invalid_argument; a block operation before MakeKey, or
// a run of blocks with a block size other than 16, raises std::logic_error
// carrying one of the two texts below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CRijndael {
public:
    static const char* const sm_szErrorMsg1;  // "Object not Initialized"
    static const char* const sm_szErrorMsg2;  // "Data not multiple of Block Size"

    CRijndael();
    virtual ~CRijndael();

    // Expands the first keylength bytes of key into the round keys for the
    // given block size and keeps the first blockSize bytes of chain.
    void MakeKey(const char* key, const char* chain, int keylength = 16, int blockSize = 16);

    void EncryptBlock(const char* in, char* result);
    void DecryptBlock(const char* in, char* result);
    // The 16-byte-block routines.
    void DefEncryptBlock(const char* in, char* result);
    void DefDecryptBlock(const char* in, char* result);

    // count independent 16-byte blocks (the key must use 16-byte blocks);
    // in and result may be the same buffer.
    void EncryptBlocks(const char* in, char* result, std::size_t count);
    void DecryptBlocks(const char* in, char* result, std::size_t count);

    // Keeps this object on the table-driven rounds even where the processor
    // has AES instructions (used to check one path against the other).
    void UseTablePath() { m_bHardware = false; m_bTableOnly = true; }
    bool UsesHardware() const { return m_bHardware; }

    int GetKeyLength() const { return m_keylength; }
    int GetBlockSize() const { return m_blockSize; }
    int GetRounds() const { return m_iROUNDS; }

protected:
    static const std::array<std::uint8_t, 256> sm_alog, sm_log, sm_S, sm_Si;
    static const std::array<std::uint32_t, 256> sm_T1, sm_T2, sm_T3, sm_T4;
    static const std::array<std::uint32_t, 256> sm_T5, sm_T6, sm_T7, sm_T8;
    static const std::array<std::uint32_t, 256> sm_U1, sm_U2, sm_U3, sm_U4;
    static const std::array<std::uint8_t, 30> sm_rcon;
    static const int sm_shifts[3][4][2];
    static const char sm_chain0[32];

private:
    void CheckKeyed() const;
    void ExpandKey(int keyWords, int blockWords);
    void InvertMixColumns(int blockWords);
    void PrepareHardwareKeys();
    void GeneralEncrypt(const char* in, char* result);
    void GeneralDecrypt(const char* in, char* result);

    bool m_bKeyInit = false;
    std::uint32_t m_Ke[15][8] = {};  // encryption round keys
    std::uint32_t m_Kd[15][8] = {};  // decryption round keys, reverse order
    int m_keylength = 0;
    int m_blockSize = 0;
    int m_iROUNDS = 0;
    char m_chain0[32] = {};
    char m_chain[32] = {};
    std::uint32_t tk[8] = {};
    std::uint32_t a[8] = {};
    std::uint32_t t[8] = {};

    // The round keys again as the byte rows the AES instructions take.
    bool m_bHardware = false;
    bool m_bTableOnly = false;
    alignas(16) unsigned char m_KeHw[15][16] = {};
    alignas(16) unsigned char m_KdHw[15][16] = {};
};
