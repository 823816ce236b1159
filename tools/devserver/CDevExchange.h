// The dev server's side of the web file exchange. The exchange stand-in
// (tools/webstandin) keeps its files in a folder that this server shares,
// named "<identifier>_<name>"; the home server reaches its exchange its own
// way, which here is that folder.
//
// CDevQuickUpload runs one quick upload (0x35) in the background: the
// announced file is taken from the exchange, decrypted with the announced
// key, unpacked, checked and installed by its CDevUpload, and removed from
// the exchange. Owned by one connection's session; destroying it waits for
// the work to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tools/devserver/CDevServerConfig.h"
#include "tools/devserver/CDevUpload.h"

class CDevExchange {
public:
    // The exchange file of Name ("<folder>/<identifier>_<Name>").
    static std::string FilePath(const CDevServerConfig& Settings, const std::string& Name);
};

class CDevQuickUpload {
public:
    enum class CState { Running, Installed, Failed };

    CDevQuickUpload(std::unique_ptr<CDevUpload> Upload, std::string ExchangeFile,
                    const std::uint8_t Key[16]);
    ~CDevQuickUpload();
    CDevQuickUpload(const CDevQuickUpload&) = delete;
    CDevQuickUpload& operator=(const CDevQuickUpload&) = delete;

    void Start();
    CState State() const { return Progress; }

private:
    std::unique_ptr<CDevUpload> Upload;
    const std::string ExchangeFile;
    std::uint8_t Key[16];
    std::atomic<CState> Progress{CState::Running};
    std::thread Worker;
};
