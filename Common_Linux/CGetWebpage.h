// Fetches one small HTTPS page from the vendor web services and keeps the
// text between its body tags. The services answer with a minimal HTML page
// whose body holds a single short value (a country, a host name, a port).
//
// Certificates are always checked: the peer against the trusted authorities
// and the host name against the certificate. What can be changed at run time
// is only where the services live and which authority is trusted, so that
// tests can talk to a loopback stand-in:
//
//   ZELVANE_SERVICE_BASE  base address, "https://host[:port]" (default
//                         BuildSettings::VendorServiceBase)
//   ZELVANE_CA_FILE       PEM file of the trusted authorities (default: the
//                         system bundle)
//
// Both are read once, at the first use of this class; SetServiceBase and
// SetCaFile override them afterwards.
#pragma once

#include "Common_Linux/CString.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

class CGetWebpage {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{25000};

    CGetWebpage() = default;

    // GET URL; true when the reply held a non-empty body, which is then in
    // Body. The whole transfer may take at most the time-out (the process
    // setting for the first form), and ends early once the stop flag is
    // set. The URL must be printable ASCII. On failure Error() says why.
    bool Read(const CString& URL);
    bool Read(const CString& URL, std::chrono::milliseconds timeout);
    // Why the last Read failed, in plain English ("Couldn't connect to
    // server: Failed to connect to ...", "the answer has no body").
    const std::string& Error() const { return LastError; }
    // libcurl's code of the last failed transfer (CURLE_OK when it got an
    // answer or never started): tells a certificate problem from no route.
    CURLcode Code() const { return LastCode; }
    // Whether the last Read reached the service and got an answer (which
    // then held nothing usable) rather than failing on the way.
    bool Answered() const { return GotAnswer; }
    // Strips line breaks ("\r\n"), "</br>" and tabs from both ends, then
    // spaces. A lone "\n" or "\r" stays.
    void TrimBody();
    CString GetFullBody() const { return Body; }

    // libcurl receive function: appends to the std::string at userp.
    static size_t WriteCallback(void* contents, size_t size, size_t nmemb, void* userp);

    // The text between "<body>" and "</body>" of a reply, when the reply
    // counts (something before the tag, a non-empty body); false otherwise.
    static bool ExtractBody(const std::string& reply, std::string& body);
    // What TrimBody does, on any text.
    static CString TrimFraming(const CString& text);

    // Process-wide settings, safe to call from any thread.
    static void SetServiceBase(const std::string& base);
    static std::string ServiceBase();
    static void SetCaFile(const std::string& path);  // empty: system bundle
    static std::string CaFile();
    static void SetTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds Timeout();
    // The service base followed by pathAndQuery ("/helper/getcountry.php").
    static CString ServiceUrl(const CString& pathAndQuery);
    // Percent-encoding of the UTF-8 form of a query value.
    static CString UrlEncode(const CString& value);

    // For every libcurl user of the programs: initialises the library once
    // per process and applies the certificate checks, the trusted authority
    // file and the HTTPS-only rule to a handle.
    static void InitialiseLibrary();
    static void ApplyTransportSecurity(CURL* handle);
    // Runs the transfer of an easy handle, looking at the stop flag at
    // least every StopLook: a set flag ends it with CURLE_ABORTED_BY_CALLBACK.
    // The easy handle's error buffer, if any, is filled as by
    // curl_easy_perform.
    static CURLcode Perform(CURL* handle);
    static constexpr std::chrono::milliseconds StopLook{50};

    // While *Flag is set every transfer of the process ends at once (the
    // program's termination flag). Null: no flag. The flag must outlive
    // every transfer.
    static void SetStopFlag(const std::atomic<bool>* Flag);

    // Upper bound of a reply kept in memory; larger replies fail.
    static constexpr std::size_t MaxReplyBytes = 1 << 20;

private:
    CString Body;
    std::string LastError;
    CURLcode LastCode = CURLE_OK;
    bool GotAnswer = false;
};
