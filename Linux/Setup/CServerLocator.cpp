/*
 * Finds a server's address, port and key data and accepts it only after it has answered a ping.
 * FindReal takes candidates from the web service's answer, which CLocalAddressAnswer cuts into
 * fields and decodes; FindVirtual takes one server from an XML file. Both fill the caller's
 * CFoundServer step by step, so parts such as KeyData may be set although the search failed. Its
 * address, port and key data belong together only when the result is Found.
 */
#include "Linux/Setup/CServerLocator.h"

#include <string>

#include "Common/BuildSettings.h"
#include "Common/CCommandKey.h"
#include "Common/Crypto/CAES.h"
#include "Common/Setup/CNetzwerkHandlingSetup.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CGetWebpage.h"
#include "Linux/Setup/CSetupChecks.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CSetupFiles.h"
#include "Linux/Setup/CSetupOptions.h"

namespace {

const wchar_t* const Separator = L"</br>";
const char* const LocalAddressQuery = "/dns/getinternalip.php";
const wchar_t* const PreConfigRoot = L"ZelvaneServer_VM_PreConfig";
const wchar_t* const PreConfigSection = L"PreConfig";
// Two hexadecimal digits for each byte: 16 bytes make 32 characters.
constexpr int KeyTextLength = 2 * CFoundServer::KeyDataLength;
constexpr int MaxPort = 65535;

// The next field of Text from At on; At moves past its separator, or to
// the end (npos) when there is none.
CString NextField(const std::wstring& Text, std::size_t& At) {
    // Once the text is used up, further calls keep returning empty fields, so Parse can ask for
    // more fields than the answer holds.
    if (At == std::wstring::npos) return CString();
    const std::size_t end = Text.find(Separator, At);
    CString field(Text.substr(At, end == std::wstring::npos ? std::wstring::npos : end - At));
    // The separator has 5 characters: in "2</br>K" the first call finds it at 1, returns "2" and
    // moves At to 6, where K starts. The next call finds none, returns "K" and sets At to npos.
    At = end == std::wstring::npos ? end : end + std::wcslen(Separator);
    return field;
}

// An address from a web answer goes into connections and, later, into the
// address of the user page; only plain host names and IP addresses are
// taken, so that no answer can smuggle a path, query or user part in.
bool IsPlainAddress(const CString& Address) {
    if (Address.IsEmpty()) return false;
    for (wchar_t c : Address.toString()) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L':';
        if (!plain) return false;
    }
    return true;
}

// Takes both letter cases, so K may be written in either, unlike the key in PreConfigKeyData. -1
// marks any other character.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

CLocalAddressAnswer CLocalAddressAnswer::Parse(const CString& Body) {
    CLocalAddressAnswer answer;
    CString trimmed = Body;
    trimmed.Trim();
    const std::wstring text = trimmed.toString();
    // Without a separator the body is not an answer of this form, so a lone "3" is not taken for a
    // count.
    if (text.find(Separator) == std::wstring::npos) return answer;
    std::size_t at = 0;
    answer.Count = CSetupOptions::Number(NextField(text, at));
    if (answer.Count <= 0) {
        answer.Count = 0;
        return answer;
    }
    answer.KeyText = NextField(text, at);
    // Count comes from the answer and is not trusted as a size: 5 stops after three candidates,
    // and 2 with just one pair present gives a second candidate with an empty address and port 0.
    for (int i = 0; i < answer.Count && answer.Candidates.size() < MaxCandidates; ++i) {
        Candidate candidate;
        candidate.Address = NextField(text, at);
        // Read even when the address is unusable, because skipping it would shift all following
        // fields by one.
        const int port = CSetupOptions::Number(NextField(text, at));
        if (IsPlainAddress(candidate.Address) && port > 0 && port <= MaxPort) candidate.Port = port;
        answer.Candidates.push_back(candidate);
    }
    return answer;
}

bool CLocalAddressAnswer::KeyData(std::uint8_t* Out) const {
    const std::wstring text = KeyText.toString();
    if (text.size() != static_cast<std::size_t>(KeyTextLength)) return false;
    for (int i = 0; i < CFoundServer::KeyDataLength; ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // Example: the pair "a3" gives 10 << 4 | 3 = 163, which is then XORed with the mask byte
        // at the same position. Bytes before an invalid pair are already written when the method
        // returns false.
        Out[i] = static_cast<std::uint8_t>((high << 4 | low) ^ BuildSettings::KeyDataMask[i]);
    }
    return true;
}

bool CServerLocator::Ping(const CSetupContext& Context, const CString& Address, int Port) {
    CNetzwerkHandlingSetup net;
    net.InitSocket(nullptr);
    // The port test comes first, so candidates that Parse left at port 0 are passed over without a
    // connection attempt.
    if (Port <= 0 || !Context.Connect(net, Address, Port)) return false;
    CString error;
    const bool answered = net.CommandPing(&error);
    net.Disconnect();
    if (!answered) return false;
    CString ip = L"IP: ", port;
    ip += Address;
    port.Format(L"Port: %d", Port);
    Context.Print("RasPi has answered the ping...");
    Context.Print(ip);
    Context.Print(port);
    return true;
}

CServerLocator::Result CServerLocator::FindReal(const CSetupContext& Context, CFoundServer& Found) {
    Context.Print("trying to get local IP address of RasPi...");
    CGetWebpage page;
    if (!page.Read(CGetWebpage::ServiceUrl(CString::FromUtf8(LocalAddressQuery)))) {
        Found.Failure = CSetupChecks::WebFailure(page);
        return Result::NotFound;
    }
    page.TrimBody();
    const CLocalAddressAnswer answer = CLocalAddressAnswer::Parse(page.GetFullBody());
    if (answer.Count == 0) return Result::NotFound;
    Context.Print("trying to ping the RasPi...");
    // Without usable key data a server found would still be unreadable.
    if (!answer.KeyData(Found.KeyData)) return Result::NotFound;
    // The order of the answer decides: the first candidate to reply wins and later ones are not
    // contacted. Address and port are stored only then.
    for (const CLocalAddressAnswer::Candidate& candidate : answer.Candidates) {
        if (!Ping(Context, candidate.Address, candidate.Port)) continue;
        Found.Address = candidate.Address;
        Found.Port = candidate.Port;
        return Result::Found;
    }
    return Result::NotFound;
}

CServerLocator::Result CServerLocator::FindVirtual(const CSetupContext& Context,
                                                   const CString& PreConfigPath,
                                                   CFoundServer& Found) {
    CXML xml;
    const std::string path = Context.Path(PreConfigPath);
    if (!xml.LoadFile(CString::FromUtf8(path))) {
        Context.Print("unable to open pre-config XML");
        Context.Print(CSetupFiles::LoadFailure(path, xml));
        return Result::Unusable;
    }
    auto value = [&](const wchar_t* Name) {
        return xml.GetStringValue(2, Name, PreConfigRoot, PreConfigSection);
    };
    const CString ip = value(L"ServerIP"), port = value(L"ServerPort"), www = value(L"WWWPort"),
                  identifier = value(L"Identifier"), key = value(L"Key");
    // All five values are required, the WWW port included, although the ping does not need it. The
    // key is decoded last, after the tests for empty values, and goes straight into Found.KeyData.
    if (ip.IsEmpty() || port.IsEmpty() || www.IsEmpty() || identifier.IsEmpty() || key.IsEmpty() ||
        !PreConfigKeyData(identifier, key, Found.KeyData)) {
        Context.Print("pre-config XML incomplete");
        return Result::Unusable;
    }
    Context.Print("trying to connect to your virtual RasPi...");
    Found.Port = CSetupOptions::Number(port);
    // A port text that yields zero or less is refused inside Ping and so ends as NotFound, not as
    // Unusable.
    if (!Ping(Context, ip, Found.Port)) return Result::NotFound;
    Found.Address = ip;
    Found.WWWPort = www;
    return Result::Found;
}

bool CServerLocator::PreConfigKeyData(const CString& Identifier, const CString& Key,
                                      std::uint8_t* Out) {
    const std::string hex = Key.ToUtf8();
    // Checked before decrypting: exactly 32 digits correspond to the 16 bytes that plain can hold.
    if (hex.size() != static_cast<std::size_t>(KeyTextLength) ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    CAES aes;
    CCommandKey::Apply(aes, BuildSettings::PreConfigurationKeyTemplate, Identifier);
    char plain[CFoundServer::KeyDataLength];
    aes.DecryptHex(Key, plain);
    // char may be signed; the cast keeps the bit pattern, so -1 becomes 255.
    for (int i = 0; i < CFoundServer::KeyDataLength; ++i) Out[i] = static_cast<std::uint8_t>(plain[i]);
    return true;
}
