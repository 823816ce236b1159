// The web exchange's transfers against the loopback HTTPS stand-in: what
// arrives in the exchange, what counts as success, what a failed download
// leaves behind, and that the certificate is always checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Common/CCurlHandler.h"
#include "Common_Linux/CString.h"
#include "support/TempDir.h"
#include "support/WebStandIn.h"

namespace fs = std::filesystem;

namespace {

class CurlHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Web.UseForWebFetch(); }
    CString Path(const std::string& Name) const { return CString::FromUtf8(Dir.Path() + "/" + Name); }
    std::string InExchange(const std::string& Name) const {
        return Web.ExchangeFolder() + "/" + Name;
    }

    TempDir Dir;
    WebStandIn Web;
    CCurlHandler Curl;
};

TEST_F(CurlHandlerTest, UploadLeavesTheFileUnderTheIdentifierAndItsBaseName) {
    std::string bytes(300000, '\0');
    // The i / 251 term keeps the pattern from simply repeating every 256 bytes: index 0 gives 0,
    // while index 256 gives 1793, stored as 1. A lost or swapped block would therefore show in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    Dir.WriteFile("1_23.zip.enc", bytes);
    EXPECT_EQ(Curl.UploadFile(Path("1_23.zip.enc"), L"uploadedfile",
                              CCurlHandler::UploadClientUrl(L"ZELVANE42")),
              CString(L"success"));
    // Uploading must leave the local file as it was.
    EXPECT_EQ(Dir.ReadFile("1_23.zip.enc"), bytes);
    // TempDir reads files inside its own folder, so the uploaded file is copied into one before
    // its bytes are compared.
    TempDir copy;
    fs::copy_file(InExchange("ZELVANE42_1_23.zip.enc"), copy.Path() + "/x");
    EXPECT_EQ(copy.ReadFile("x"), bytes);
}

TEST_F(CurlHandlerTest, UploadCountsOnlyACompletedTransferWithASuccessStatus) {
    Dir.WriteFile("a.zip.enc", "sealed");
    const CString url = CCurlHandler::UploadClientUrl(L"ID");
    // A missing file: nothing is sent at all.
    EXPECT_TRUE(Curl.UploadFile(Path("missing.zip.enc"), L"uploadedfile", url).IsEmpty());
    EXPECT_TRUE(Web.Requests().empty());
    // The exchange refuses: the transfer completed, but nothing is there.
    Web.RefuseUploads(true);
    EXPECT_TRUE(Curl.UploadFile(Path("a.zip.enc"), L"uploadedfile", url).IsEmpty());
    EXPECT_FALSE(fs::exists(InExchange("ID_a.zip.enc")));
    Web.RefuseUploads(false);
    // A certificate for another host is never accepted.
    WebStandIn wrongHost(WebStandIn::Certificate::WrongHost);
    wrongHost.UseForWebFetch();
    EXPECT_TRUE(Curl.UploadFile(Path("a.zip.enc"), L"uploadedfile",
                                CCurlHandler::UploadClientUrl(L"ID"))
                    .IsEmpty());
    // No request arrived, so the connection was given up before any part of the file was sent.
    EXPECT_TRUE(wrongHost.Requests().empty());
}

TEST_F(CurlHandlerTest, DownloadIsWholeOrLeavesNoFile) {
    TempDir source;
    source.WriteFile("f", std::string(70000, 'z'));
    // ExchangeFileUrl adds the .zip.enc ending itself, so the name dl_1 refers to this file.
    fs::copy_file(source.Path() + "/f", InExchange("ID_dl_1.zip.enc"));
    Dir.WriteFile("old", "an old file of the same name");
    EXPECT_TRUE(Curl.DownloadFile(Path("old"), CCurlHandler::ExchangeFileUrl(L"ID", L"dl_1")));
    // The old content is replaced, neither kept nor appended to.
    EXPECT_EQ(Dir.ReadFile("old"), std::string(70000, 'z'));

    struct Case {
        const char* Name;
        CString Url;
        long long Limit;
    };
    // The stored file has 70000 bytes, so a limit of 69999 is exceeded by exactly one.
    const Case cases[] = {
        {"not in the exchange", CCurlHandler::ExchangeFileUrl(L"ID", L"dl_2"), CCurlHandler::NoLimit},
        {"larger than the limit", CCurlHandler::ExchangeFileUrl(L"ID", L"dl_1"), 69999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Curl.DownloadFile(Path("new"), c.Url, c.Limit));
        // Nothing named new existed beforehand, so a file found here could only be left over from
        // the failed transfer.
        EXPECT_FALSE(fs::exists(Dir.Path() + "/new"));
    }
}

TEST_F(CurlHandlerTest, DeletionAndAddressesKeepTheirValuesInside) {
    // An unescaped & would end the id value and begin another parameter.
    EXPECT_EQ(CCurlHandler::UploadClientUrl(L"a b&c"),
              CString::FromUtf8(Web.BaseUrl() + "/filetransfer/upload_client.php?id=a%20b%26c"));
    // Escaped slashes keep the name a single path segment, so its dots cannot lead out of the
    // exchange folder.
    EXPECT_EQ(CCurlHandler::ExchangeFileUrl(L"ID", L"x/../y"),
              CString::FromUtf8(Web.BaseUrl() + "/filetransfer/exchange/ID_x%2F..%2Fy.zip.enc"));
    EXPECT_EQ(CCurlHandler::DeleteServerFileUrl(L"ID", L"dl_1"),
              CString::FromUtf8(Web.BaseUrl() + "/filetransfer/delete_server.php?id=ID&file=dl_1.zip.enc"));
}

}  // namespace
