// How the first-time setup finds the home server and the key data with
// which the server scrambles its global key.
//
// A real RasPi: the vendor web service names up to N candidates in one text
// ("N</br>K</br>address</br>port</br>..."); the first of at most three that
// answers a ping is the server, and K, XORed with the build-time key-data
// mask, is the key data. A virtual server: its pre-configuration file names
// the address and port, and holds the key data AES-encrypted with a key
// formed from its identifier.
//
// Failures are printed lines (the messages of the setup) and a false result;
// every connection is a fresh protocol object, closed before returning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CSetupContext;

struct CFoundServer {
    static constexpr int KeyDataLength = 16;

    CString Address;
    int Port = 0;
    std::uint8_t KeyData[KeyDataLength] = {};
    CString WWWPort;  // virtual server only
    std::string Failure;  // not found: why, where a step can tell (the vendor service)
};

// The local-address answer, cut into its fields.
struct CLocalAddressAnswer {
    static constexpr std::size_t MaxCandidates = 3;

    struct Candidate {
        CString Address;
        int Port = 0;  // 0: empty, no number or out of range; cannot be connected to
    };

    int Count = 0;      // N; 0 when the first field is missing or no number
    CString KeyText;    // K
    std::vector<Candidate> Candidates;  // at most min(N, MaxCandidates)

    static CLocalAddressAnswer Parse(const CString& Body);
    // KeyData from K: pair i as a hexadecimal byte XOR mask byte i. False
    // when K is not 32 hexadecimal characters.
    bool KeyData(std::uint8_t* Out) const;
};

class CServerLocator {
public:
    enum class Result {
        Found,
        NotFound,  // the caller says so
        Unusable   // the pre-configuration could not be used; said already
    };

    static Result FindReal(const CSetupContext& Context, CFoundServer& Found);
    // PreConfigPath: the pre-configuration file as given on the command line.
    static Result FindVirtual(const CSetupContext& Context, const CString& PreConfigPath,
                              CFoundServer& Found);
    // The key data of a pre-configuration: Key (32 lower-case hexadecimal
    // characters) decrypted with the key formed from Identifier. False when
    // Key is not of that form.
    static bool PreConfigKeyData(const CString& Identifier, const CString& Key, std::uint8_t* Out);

private:
    // Connects, pings and on success prints the three lines of a found server.
    static bool Ping(const CSetupContext& Context, const CString& Address, int Port);
};
