// The setup tool's side of the server configuration protocol: ping a home
// server, read its global key, identifier, software version, remote
// password and first project, send its initial configuration and start its
// software update.
//
// One object serves one TCP connection to the server's listen port, owned by
// one caller: construct, Connect, commands, Disconnect, destroy. A second
// Connect after Disconnect fails; every new connection takes a new object.
// Each command is one request and one answer in the packet frame (requests
// 0xAA 0x55, answers 0xCC 0x33, XOR checksum); there is no login and no
// session key: every encrypted command has its own AES key, formed from the
// server's global key and the command's key template (BuildSettings).
//
// Failures show in the result only (CommandPing also names the reason from
// the message catalogue). Answers are not trusted: a length that points
// beyond the answer or beyond the decrypted payload, a wrong marker or a
// wrong identifier length fails the command and leaves its outputs as they
// were (GetGlobalKey empties Key, the first-project and configuration
// commands clear InitialSetupDone, before anything else). Nothing retries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/Crypto/CAES.h"
#include "Common_Linux/CSocketClass.h"
#include "Common_Linux/CString.h"

class CNetzwerkHandlingSetup {
public:
    static constexpr std::size_t BufferSize = 1500;
    static constexpr int DefaultSettlePauseMs = 500;
    static constexpr int IdentifierLength = 32;
    static constexpr int MaxRemotePasswordLength = 127;

    CNetzwerkHandlingSetup() = default;
    CNetzwerkHandlingSetup(const CNetzwerkHandlingSetup&) = delete;
    CNetzwerkHandlingSetup& operator=(const CNetzwerkHandlingSetup&) = delete;

    // Client-mode socket, once; returns whether it is initialised.
    bool InitSocket(void* pDlg);
    // Connects within TimeOut ms, then pauses (500 ms unless changed) so the
    // server is ready for the first request. Fails on an object that was
    // connected before.
    bool Connect(const CString& Address, int ListenPort, void* pDlg, int TimeOut);
    void Disconnect();
    bool Connected() const { return IsConnected; }

    bool CommandPing(CString* Error);
    // EncryptionKey: 16 bytes of key data, of which bytes 0..14 are used.
    bool GetGlobalKey(CString& Key, const std::uint8_t* EncryptionKey);
    bool CommandGetRemotePassword(CString& Password, const CString& GlobalKey);
    // Major number into Version[0], minor into Version[1].
    bool CommandGetServerVersion(std::uint8_t* Version, const CString& GlobalKey);
    bool CommandGetServerIdentifier(CString& Identifier, const CString& GlobalKey);
    bool CommandServerUpdate(const CString& GlobalKey);
    bool CommandGetFirstProject(CString& Projectname, CString& Username, CString& Groupname,
                                CString& Realname, CString& Email, const CString& GlobalKey,
                                bool& InitialSetupDone);
    // False without sending when the request would not fit one encrypted
    // short frame (ConfigurationBytes above MaxConfigurationBytes) or a
    // length does not fit its byte.
    bool CommandSetRaspiConfig(const CString& GlobalKey, const CString& Projectname,
                               const CString& Username, const CString& UserPassword,
                               const CString& AdminEmail, bool& InitialSetupDone);

    // The plain length of a configuration request: its 9 header bytes and
    // the UTF-8 bytes of the five texts. It is encrypted into whole blocks
    // of one short frame, so it may be at most MaxConfigurationBytes.
    static constexpr std::size_t ConfigurationHeaderBytes = 9;
    static constexpr std::size_t MaxConfigurationBytes = 240;
    static std::size_t ConfigurationBytes(const CString& GlobalKey, const CString& Projectname,
                                          const CString& Username, const CString& UserPassword,
                                          const CString& AdminEmail);

    static bool CheckIncommingPacket(const std::uint8_t* Data, std::size_t Length);
    static std::uint8_t CalculateChecksum(const std::uint8_t* Data, std::size_t Length);

    // Test seam: the pause after connecting, in milliseconds.
    void SetSettlePause(int Milliseconds) { SettlePauseMs = Milliseconds; }

private:
    // How one command's answer is read and accepted.
    struct AnswerRule {
        std::size_t ReadSize;   // bytes read at most
        int TimeOutMs;
        std::size_t Minimum;    // the answer must be longer than this
        int MaxEncrypted;       // encrypted commands: byte 3 in 1..MaxEncrypted
    };

    bool SendRequest(std::uint8_t Command, const std::uint8_t* Payload, std::size_t Length);
    bool SendFrame(std::size_t Size);  // the Size bytes of TXBuffer
    long ReceiveAnswer(std::size_t ReadSize, int TimeOutMs);
    // Sends, reads and checks the frame; the answer stays in RXBuffer.
    bool Exchange(std::uint8_t Command, const std::uint8_t* Payload, std::size_t Length,
                  const AnswerRule& Rule);
    // Exchange, then decrypts the answer's m encrypted bytes with the
    // command key into Payload and unscrambles them; returns the plain
    // length (m rounded down to whole blocks), 0 on failure.
    std::size_t ExchangeEncrypted(std::uint8_t Command, const AnswerRule& Rule,
                                  const char* KeyTemplate, const CString& GlobalKey);
    // Encrypts Plain[0..PlainLength) into an encrypted short request and
    // exchanges it; the answer's bytes 3..5 are compared by the caller.
    bool SendEncrypted(std::uint8_t Command, std::size_t PlainLength, const char* KeyTemplate,
                       const CString& GlobalKey);
    bool AnswerStatus(std::uint8_t A, std::uint8_t B, std::uint8_t C) const;

    bool IsSocketInit = false;
    CAES AES;
    std::uint8_t TXBuffer[BufferSize] = {};
    std::uint8_t RXBuffer[BufferSize] = {};
    std::uint8_t PayloadEncrypted[BufferSize] = {};
    std::uint8_t Payload[BufferSize + 1] = {};  // room for DecryptBinary's closing zero
    bool IsConnected = false;
    bool WasConnected = false;
    int SettlePauseMs = DefaultSettlePauseMs;
    CSocketClass Socket;
};
