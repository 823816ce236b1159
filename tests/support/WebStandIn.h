// Runs the loopback stand-in of the vendor web services
// (tools/webstandin/webstandin.py) for one test: an HTTPS server on
// 127.0.0.1 with a free port, certificates from a throw-away test authority,
// and answers that the test sets per path. The server stops when the object
// is destroyed (it exits as soon as its control pipe closes).
//
//   WebStandIn web;
//   web.SetAnswer("/helper/getcountry.php", "germany");
//   web.UseForWebFetch();   // CGetWebpage now talks to it and trusts its CA
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/LineReader.h"
#include "support/TempDir.h"

class WebStandIn {
public:
    enum class Certificate { Loopback, WrongHost };

    explicit WebStandIn(Certificate certificate = Certificate::Loopback);
    ~WebStandIn();
    WebStandIn(const WebStandIn&) = delete;
    WebStandIn& operator=(const WebStandIn&) = delete;

    int Port() const { return ServerPort; }
    std::string BaseUrl() const;  // "https://127.0.0.1:<port>"
    // PEM file of the test authority that signed the stand-in's certificates.
    static std::string CaFile();

    // Answers GET/POST of path (optionally "path?query", preferred to the
    // bare path) with the body wrapped in <html><body>...</body></html>.
    void SetAnswer(const std::string& path, const std::string& body, int status = 200,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Same, but the reply is exactly raw (no page around it).
    void SetRawAnswer(const std::string& path, const std::string& raw, int status = 200,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void Forget(const std::string& path);  // back to 404 without a page
    // Targets ("path?query") of all requests so far, oldest first.
    std::vector<std::string> Requests();
    void ClearRequests();

    // The folder of the stand-in's file exchange (files "<id>_<name>").
    const std::string& ExchangeFolder() const { return Exchange.Path(); }
    // Uploads to the exchange are answered 403 and not stored while on.
    void RefuseUploads(bool On);

    // Points the web page fetch (and every libcurl user sharing its
    // settings) at this stand-in and its authority; undone by the destructor.
    void UseForWebFetch();

    // Sends one JSON control line and returns the stand-in's one-line reply.
    std::string Command(const std::string& jsonLine);
    // JSON string literal of text (bytes taken as Latin-1 characters).
    static std::string Json(const std::string& text);

private:
    void Answer(const std::string& path, const std::string& body, int status,
                std::chrono::milliseconds delay, bool raw);
    std::string ReadLine(std::chrono::milliseconds timeout);
    void Stop();

    TempDir Exchange;
    pid_t Child = -1;
    int ControlFd = -1;  // the stand-in's stdin and stdout
    int ServerPort = 0;
    LineReader Control{-1};  // reads ControlFd
    bool Applied = false;
    std::string SavedBase;
    std::string SavedCaFile;
};
