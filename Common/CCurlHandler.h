// HTTPS upload and download of the files of the web exchange: the vendor
// service where client and home server leave encrypted zip files for each
// other, addressed by the server's relay machine identifier.
//
// Certificates are always checked, with the settings of the web page fetch
// (CGetWebpage: base address and trusted authority may be moved, checking
// may not be switched off). A transfer counts only when it completed and
// the exchange answered with a success status (2xx); a download that does
// not count leaves no file behind. Nothing is logged: callers report in
// their own words.
//
// No state between calls; any thread may use its own object. A stop flag,
// when given, ends a running transfer within about a second.
#pragma once

#include <atomic>
#include <cstddef>

#include "Common_Linux/CString.h"

class CCurlHandler {
public:
    static constexpr long long NoLimit = -1;

    explicit CCurlHandler(const std::atomic<bool>* StopFlag = nullptr) : Stop(StopFlag) {}

    // POSTs the file Filename as the multipart field IDString (its file name
    // the path's base name) to URLString. "success" when the transfer
    // completed with a success status, an empty text otherwise (also when
    // the file cannot be read: then nothing is sent).
    CString UploadFile(const CString& Filename, const CString& IDString, const CString& URLString);
    // GETs URLString into the new file TargetFilename (created exclusively,
    // mode 0600, an old file of that name removed first). True when the whole
    // body arrived with a success status and at most MaxBytes bytes.
    bool DownloadFile(const CString& TargetFilename, const CString& URLString,
                      long long MaxBytes = NoLimit);

    // The download's body handler: appends to the file descriptor at userp.
    static std::size_t curl_write_data(void* contents, std::size_t size, std::size_t nmemb,
                                       void* userp);

    // Addresses of the exchange on the vendor service; the values are
    // percent-encoded.
    static CString UploadClientUrl(const CString& Identifier);
    static CString ExchangeFileUrl(const CString& Identifier, const CString& ServerFileName);
    static CString DeleteServerFileUrl(const CString& Identifier, const CString& ServerFileName);

private:
    const std::atomic<bool>* Stop;
};
