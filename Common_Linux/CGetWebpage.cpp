/*
 * Fetches a page over HTTPS into memory and keeps the text between its body tags, under settings
 * shared by the whole process. Read checks the address, creates a handle, secures it through
 * ApplyTransportSecurity and runs it in Perform, while WriteCallback gathers the reply;
 * ExtractBody then cuts out the text to keep. The text settings are guarded by a lock, the
 * time-out is atomic. InitialiseLibrary has to come before the first handle and before the text
 * settings are used, so Read, Store and Load call it themselves.
 */
#include "Common_Linux/CGetWebpage.h"

#include "Common/BuildSettings.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// Where the services live and whom to trust; filled from the environment
// at first use, changed only through the setters.
struct WebSettings {
    std::mutex Lock;
    std::string ServiceBase = BuildSettings::VendorServiceBase;
    std::string CaFile;
    std::atomic<long long> TimeoutMs{CGetWebpage::DefaultTimeout.count()};
};

WebSettings& Settings() {
    // Built on the first call, which the language makes thread-safe, so other static initialisers
    // may already use the settings.
    static WebSettings settings;
    return settings;
}

std::once_flag LibraryOnce;
std::atomic<const std::atomic<bool>*> StopFlag{nullptr};

bool Stopping() {
    // The pointer is read once, so a SetStopFlag(nullptr) between the test and the load cannot
    // lead to a null dereference.
    const std::atomic<bool>* flag = StopFlag;
    return flag != nullptr && flag->load();
}

struct MultiHandleDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Runs inside the call_once of InitialiseLibrary, so it writes the fields directly: Store would
// enter the same call_once again and wait for itself. A variable that is set but empty counts as
// not set.
void ReadEnvironment() {
    WebSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.Lock);
    if (const char* base = std::getenv("ZELVANE_SERVICE_BASE"); base && *base) s.ServiceBase = base;
    if (const char* ca = std::getenv("ZELVANE_CA_FILE"); ca && *ca) s.CaFile = ca;
}

// Printable ASCII without blanks: anything else would be mangled by the
// one-byte-per-character conversion or change what the request means.
bool IsPlainUrl(const CString& url) {
    if (url.IsEmpty()) return false;
    for (const wchar_t c : url.toString()) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

bool RemovePrefix(std::wstring& text, const std::wstring& prefix) {
    // compare cuts the range to the text's length, so a text shorter than the prefix simply
    // differs.
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    text.erase(0, prefix.size());
    return true;
}

bool RemoveSuffix(std::wstring& text, const std::wstring& suffix) {
    // Without this test the subtraction below would wrap around for a short text and compare would
    // throw.
    if (text.size() < suffix.size()) return false;
    if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    text.erase(text.size() - suffix.size());
    return true;
}

// Text settings are read and written after the environment has been read,
// so a setter always wins over the environment.
void Store(std::string WebSettings::*field, const std::string& value) {
    CGetWebpage::InitialiseLibrary();
    std::lock_guard<std::mutex> guard(Settings().Lock);
    Settings().*field = value;
}

std::string Load(std::string WebSettings::*field) {
    CGetWebpage::InitialiseLibrary();
    std::lock_guard<std::mutex> guard(Settings().Lock);
    return Settings().*field;
}

const std::wstring FramingTokens[] = {L"\r\n", L"</br>", L"\t"};

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

void CGetWebpage::InitialiseLibrary() {
    std::call_once(LibraryOnce, [] {
        curl_global_init(CURL_GLOBAL_SSL);
        ReadEnvironment();
    });
}

void CGetWebpage::ApplyTransportSecurity(CURL* handle) {
    InitialiseLibrary();
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options, so this local copy may go out of scope while the handle lives
    // on.
    const std::string ca = CaFile();
    if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

bool CGetWebpage::Read(const CString& URL) { return Read(URL, Timeout()); }

bool CGetWebpage::Read(const CString& URL, std::chrono::milliseconds timeout) {
    // Results of an earlier Read are cleared first, so no failure below can leave an old body or
    // error behind.
    Body.Empty();
    LastError.clear();
    LastCode = CURLE_OK;
    GotAnswer = false;
    if (!IsPlainUrl(URL)) {
        LastError = "the address is not plain ASCII";
        return false;
    }
    InitialiseLibrary();
    std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    if (!handle) {
        LastError = "libcurl could not create a transfer";
        return false;
    }

    std::string reply;
    char detail[CURL_ERROR_SIZE] = "";
    const std::string address = URL.toChar();
    curl_easy_setopt(handle.get(), CURLOPT_URL, address.c_str());
    ApplyTransportSecurity(handle.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &CGetWebpage::WriteCallback);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reply);
    // Limits the whole transfer, connecting included; libcurl takes 0 as no limit.
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, detail);
    const CURLcode code = Perform(handle.get());
    if (code != CURLE_OK) {
        LastCode = code;
        LastError = curl_easy_strerror(code);
        if (detail[0] != '\0') LastError += std::string(": ") + detail;
        return false;
    }
    // Set before the body is looked for: a reply without one makes Read fail, yet Answered() is
    // true and Code() stays CURLE_OK.
    GotAnswer = true;
    std::string body;
    if (!ExtractBody(reply, body)) {
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        LastError = "the answer (HTTP status " + std::to_string(status) + ") has no body";
        return false;
    }
    Body = body.c_str();
    return true;
}

// Drives the single handle through the multi interface because curl_easy_perform would block until
// the end, with no chance to look at the stop flag between steps.
CURLcode CGetWebpage::Perform(CURL* handle) {
    if (Stopping()) return CURLE_ABORTED_BY_CALLBACK;
    std::unique_ptr<CURLM, MultiHandleDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return curl_easy_perform(handle);
    // This value stands when the stop flag ends the loop.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        // Looked at before the stop flag, so a transfer that has just finished reports its own
        // result and not an abort.
        if (CURLMsg* message = curl_multi_info_read(multi.get(), &left);
            message != nullptr && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            break;
        }
        if (Stopping()) break;
        // Returns early on network activity; otherwise the wait ends after StopLook and the loop
        // comes round to the flag.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(StopLook.count()), nullptr);
    }
    // The handle belongs to the caller and must leave the multi handle before that is cleaned up
    // on return.
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

void CGetWebpage::SetStopFlag(const std::atomic<bool>* Flag) { StopFlag = Flag; }

bool CGetWebpage::ExtractBody(const std::string& reply, std::string& body) {
    static const std::string open = "<body>";
    static const std::string close = "</body>";
    const std::size_t s = reply.find(open);
    if (s == std::string::npos || s == 0) return false;
    // Turns away early what the search below would refuse too: the shortest reply that counts,
    // such as "x<body>1</body>", has 15 characters.
    if (reply.size() <= s + 7 || reply.size() <= 11) return false;
    const std::size_t from = s + open.size();
    // Searching from behind the opening tag ignores a closing tag that stands before it.
    const std::size_t e = reply.find(close, from);
    if (e == std::string::npos || e == from) return false;
    body = reply.substr(from, e - from);
    return true;
}

void CGetWebpage::TrimBody() {
    if (!Body.IsEmpty()) Body = TrimFraming(Body);
}

CString CGetWebpage::TrimFraming(const CString& text) {
    std::wstring rest = text.toString();
    bool changed = true;
    // Repeats until a full pass removes nothing, as one token can hide another: "\t\r\nDE" loses
    // the tab in the first pass, the line break in the second, and the third ends the loop.
    while (changed) {
        changed = false;
        for (const auto& token : FramingTokens) changed |= RemovePrefix(rest, token);
        for (const auto& token : FramingTokens) changed |= RemoveSuffix(rest, token);
    }
    CString trimmed(rest);
    trimmed.Trim();
    return trimmed;
}

size_t CGetWebpage::WriteCallback(void* contents, size_t size, size_t nmemb, void* userp) {
    auto* reply = static_cast<std::string*>(userp);
    const size_t bytes = size * nmemb;
    // libcurl delivers a reply in pieces, so the sum is tested each time; exactly 1048576 bytes
    // still pass.
    if (reply->size() + bytes > MaxReplyBytes) return 0;  // aborts the transfer
    reply->append(static_cast<const char*>(contents), bytes);
    return bytes;
}

void CGetWebpage::SetServiceBase(const std::string& base) { Store(&WebSettings::ServiceBase, base); }
std::string CGetWebpage::ServiceBase() { return Load(&WebSettings::ServiceBase); }
void CGetWebpage::SetCaFile(const std::string& path) { Store(&WebSettings::CaFile, path); }
std::string CGetWebpage::CaFile() { return Load(&WebSettings::CaFile); }

// Needs neither the lock nor InitialiseLibrary: the value is atomic and the environment does not
// set it.
void CGetWebpage::SetTimeout(std::chrono::milliseconds timeout) { Settings().TimeoutMs = timeout.count(); }

std::chrono::milliseconds CGetWebpage::Timeout() { return std::chrono::milliseconds(Settings().TimeoutMs.load()); }

// Joins the two parts as they are: no slash is added and nothing is encoded.
CString CGetWebpage::ServiceUrl(const CString& pathAndQuery) {
    CString url;
    url = ServiceBase().c_str();
    url += pathAndQuery;
    return url;
}

CString CGetWebpage::UrlEncode(const CString& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 as an index into hex. A
    // space (0x20) becomes "%20", and "é" (bytes C3 A9) becomes "%C3%A9".
    for (const unsigned char c : value.ToUtf8()) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    CString result;
    result = encoded.c_str();
    return result;
}
