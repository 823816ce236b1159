/*
 * Builds the paths of exchange files and runs a quick upload on its own thread, whose outcome the
 * owner polls through State.
 */
#include "tools/devserver/CDevExchange.h"

#include <unistd.h>

#include <cstring>

std::string CDevExchange::FilePath(const CDevServerConfig& Settings, const std::string& Name) {
    return Settings.ExchangeFolder.ToUtf8() + "/" + Settings.ExchangeIdentifier.ToUtf8() + "_" +
           Name;
}

CDevQuickUpload::CDevQuickUpload(std::unique_ptr<CDevUpload> Upload, std::string ExchangeFile,
                                 const std::uint8_t ExchangeKey[16])
    : Upload(std::move(Upload)), ExchangeFile(std::move(ExchangeFile)) {
    std::memcpy(Key, ExchangeKey, sizeof Key);
}

CDevQuickUpload::~CDevQuickUpload() {
    // The thread works on this object's members, so it has to end before they are destroyed.
    if (Worker.joinable()) Worker.join();
}

void CDevQuickUpload::Start() {
    Worker = std::thread([this] {
        // Finish runs only after ReceiveEncrypted succeeded. The exchange file is removed in
        // either case, before the outcome becomes visible.
        const bool installed = Upload->ReceiveEncrypted(ExchangeFile, Key) && Upload->Finish();
        ::unlink(ExchangeFile.c_str());
        Progress = installed ? CState::Installed : CState::Failed;
    });
}
