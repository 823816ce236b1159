/*
 * Moves single files over HTTPS with libcurl. Upload and download check their arguments first,
 * take a handle from one common setup routine that applies certificate settings, timeouts and the
 * stop flag, and let one helper decide whether the transfer counts. The upload reads the file from
 * disk as a multipart form, while the download passes the body through a callback into a newly
 * created file. The address builders only form text and start no transfer.
 */
#include "Common/CCurlHandler.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CGetWebpage.h"
#include "Common_Linux/CTempFolder.h"

namespace {

constexpr long ConnectTimeOut = 30;  // s
// A transfer that moves less than one byte a second for a minute is dead.
constexpr long LowSpeedLimit = 1;
// No limit on the total time is set in this file, so a large file may take long as long as bytes
// keep moving.
constexpr long LowSpeedTime = 60;

struct EasyDeleter {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* Mime) const { curl_mime_free(Mime); }
};

// Aborts the transfer once the stop flag is set.
int StopCheck(void* Flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(Flag);
    // A nonzero result makes curl_easy_perform return an error, so a stopped transfer takes the
    // same path as a failed one and a partly written download is removed.
    return stop != nullptr && stop->load() ? 1 : 0;
}

// May return an empty handle, which callers must test. libcurl copies the URL text, so Url need
// not outlive the call, but Stop is kept as a pointer and must stay valid until the transfer ends.
EasyHandle NewHandle(const std::string& Url, const std::atomic<bool>* Stop) {
    CGetWebpage::InitialiseLibrary();
    EasyHandle handle(curl_easy_init());
    if (!handle) return handle;
    curl_easy_setopt(handle.get(), CURLOPT_URL, Url.c_str());
    CGetWebpage::ApplyTransportSecurity(handle.get());
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, ConnectTimeOut);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, LowSpeedLimit);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, LowSpeedTime);
    if (Stop != nullptr) {
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &StopCheck);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, Stop);
        // libcurl leaves progress reporting off by default; without this line StopCheck would not
        // be called.
        curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
    }
    return handle;
}

// The transfer ran to its end and the service said yes.
bool Completed(CURL* Handle) {
    // This covers the transport only: without CURLOPT_FAILONERROR a 404 answer still gives
    // CURLE_OK, so the status has to be checked separately.
    if (curl_easy_perform(Handle) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// Printable ASCII only: the address is handed to the library byte for byte.
bool PlainUrl(const CString& Url, std::string& Out) {
    if (Url.IsEmpty()) return false;
    for (const wchar_t c : Url.toString()) {
        // The range leaves out the space and control characters as well, so a URL with a blank or
        // an unencoded umlaut is refused before a handle is made. Out is written only on success.
        if (c < 0x21 || c > 0x7E) return false;
    }
    Out = Url.ToUtf8();
    return true;
}

std::string FilePath(CString Name) {
    Name.Replace(L"\\", L"/");
    return Name.ToUtf8();
}

// The upload's answer is not read.
std::size_t Discard(char*, std::size_t Size, std::size_t Count, void*) { return Size * Count; }

// Lives on the stack of DownloadFile and is handed to curl_write_data for each piece of the body.
// A negative Limit means no limit.
struct DownloadTarget {
    int Fd;
    long long Written = 0;
    long long Limit;
};

}  // namespace

CString CCurlHandler::UploadFile(const CString& Filename, const CString& IDString,
                                 const CString& URLString) {
    CString result;
    std::string url;
    const std::string path = FilePath(Filename);
    const std::string field = IDString.ToUtf8();
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted, while a folder or a pipe is
    // refused.
    if (!PlainUrl(URLString, url) || field.empty() || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
        return result;
    EasyHandle handle = NewHandle(url, Stop);
    if (!handle) return result;
    // CURLOPT_MIMEPOST does not take ownership, so the form has to live until the transfer has
    // ended. The part belongs to the form and is not freed by itself.
    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(handle.get()));
    curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
    // curl_mime_filedata also names the part after the path's base name.
    if (part == nullptr || curl_mime_name(part, field.c_str()) != CURLE_OK ||
        curl_mime_filedata(part, path.c_str()) != CURLE_OK)
        return result;
    curl_easy_setopt(handle.get(), CURLOPT_MIMEPOST, form.get());
    // Without a write function libcurl would print the answer to standard output.
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Discard);
    if (Completed(handle.get())) result = L"success";
    return result;
}

bool CCurlHandler::DownloadFile(const CString& TargetFilename, const CString& URLString,
                                long long MaxBytes) {
    std::string url;
    const std::string path = FilePath(TargetFilename);
    if (!PlainUrl(URLString, url) || path.empty()) return false;
    EasyHandle handle = NewHandle(url, Stop);
    if (!handle) return false;
    DownloadTarget target{CTempFolder::CreateFile(path), 0, MaxBytes};
    if (target.Fd < 0) return false;
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &CCurlHandler::curl_write_data);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &target);
    // Ends the transfer at status 400 or above, so that an error page is not stored as the file.
    // Completed still has to refuse other statuses outside 2xx.
    curl_easy_setopt(handle.get(), CURLOPT_FAILONERROR, 1L);
    bool ok = Completed(handle.get());
    // Closing can report a write error that was held back until now, so a failed close also makes
    // the download fail.
    if (::close(target.Fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::size_t CCurlHandler::curl_write_data(void* contents, std::size_t size, std::size_t nmemb,
                                          void* userp) {
    auto* target = static_cast<DownloadTarget*>(userp);
    const std::size_t bytes = size * nmemb;
    target->Written += static_cast<long long>(bytes);
    // Checked before writing, so the file does not grow beyond the limit. With a limit of 100 and
    // 90 bytes written, a piece of 20 gives 110 and is refused, while a piece of 10 still passes.
    // Returning a number other than bytes makes libcurl fail the transfer.
    if (target->Limit >= 0 && target->Written > target->Limit) return 0;  // aborts
    return CAtomicFile::WriteAll(target->Fd, contents, bytes) ? bytes : 0;
}

CString CCurlHandler::UploadClientUrl(const CString& Identifier) {
    CString query;
    query.Format(L"/filetransfer/upload_client.php?id=%s",
                 CGetWebpage::UrlEncode(Identifier).toWChar());
    return CGetWebpage::ServiceUrl(query);
}

CString CCurlHandler::ExchangeFileUrl(const CString& Identifier, const CString& ServerFileName) {
    CString name;
    // The whole name is joined first and then encoded as one piece: identifier A1 and file name
    // data give A1_data.zip.enc before encoding.
    name.Format(L"%s_%s.zip.enc", Identifier.toWChar(), ServerFileName.toWChar());
    CString path = L"/filetransfer/exchange/";
    path += CGetWebpage::UrlEncode(name);
    return CGetWebpage::ServiceUrl(path);
}

CString CCurlHandler::DeleteServerFileUrl(const CString& Identifier,
                                          const CString& ServerFileName) {
    // Here the file name carries no identifier prefix, unlike in ExchangeFileUrl: data becomes
    // data.zip.enc, and the identifier travels as its own parameter.
    CString file = ServerFileName;
    file += L".zip.enc";
    CString query;
    query.Format(L"/filetransfer/delete_server.php?id=%s&file=%s",
                 CGetWebpage::UrlEncode(Identifier).toWChar(),
                 CGetWebpage::UrlEncode(file).toWChar());
    return CGetWebpage::ServiceUrl(query);
}
