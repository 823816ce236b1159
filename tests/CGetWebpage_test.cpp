#include "Common_Linux/CGetWebpage.h"

#include "support/WebStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

using namespace std::chrono_literals;

namespace {

CString Ascii(const std::string& text) {
    CString result;
    result = text.c_str();
    return result;
}

struct BodyCase {
    const char* reply;
    bool counts;
    const char* body;
};

TEST(CGetWebpageExtract, KeepsTheTextBetweenTheBodyTags) {
    const BodyCase cases[] = {
        {"<html><body>germany</body></html>", true, "germany"},
        {"a<body>b</body>", true, "b"},
        {"<html><body>\r\n50001\r\n</body></html><body>x</body>", true, "\r\n50001\r\n"},
        {"<body>germany</body></html>", false, ""},  // nothing before the tag
        {"<html><body></body></html>", false, ""},   // empty body
        {"<html>germany</html>", false, ""},         // no body tags
        {"<html><body>germany", false, ""},          // no closing tag
        {"x<body>ab", false, ""},                    // too short
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string body;
        // For a reply that does not count, only the return value is checked; what is left in body
        // stays open.
        EXPECT_EQ(CGetWebpage::ExtractBody(c.reply, body), c.counts) << c.reply;
        if (c.counts) {
            EXPECT_EQ(body, c.body) << c.reply;
        }
    }
}

TEST(CGetWebpageTrim, StripsFramingButNotLoneLineBreaks) {
    // Line break pairs, tabs and break tags come off both ends repeatedly, spaces only after that.
    // So in "abc\r\n \r\n" the last pair goes, then the space, and the inner pair stays. A lone \r
    // or \n counts as text.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"\r\n\t50001 </br>", L"50001"},
        {L"abc\n", L"abc\n"},
        {L"\r\n\taustria\t\r\n", L"austria"},
        {L"</br></br>\r\n\r\nhost.example</br>\t</br>", L"host.example"},
        {L"  germany  ", L"germany"},
        {L"\raustria", L"\raustria"},
        {L"abc \r\n", L"abc"},
        {L"abc\r\n \r\n", L"abc\r\n"},  // the space protects the inner pair
        {L"a</br>b", L"a</br>b"},
        {L"", L""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CGetWebpage::TrimFraming(input), CString(expected)) << CString(input).ToUtf8();
}

TEST(CGetWebpageUrl, BuildsServiceAddressesAndEncodesValues) {
    // The base is a process-wide setting, so it is put back below. Nothing is contacted here: the
    // address is only composed.
    const std::string saved = CGetWebpage::ServiceBase();
    CGetWebpage::SetServiceBase("https://127.0.0.1:1");
    EXPECT_EQ(CGetWebpage::ServiceUrl(L"/helper/getcountry.php"), CString(L"https://127.0.0.1:1/helper/getcountry.php"));
    CGetWebpage::SetServiceBase(saved);

    EXPECT_EQ(CGetWebpage::UrlEncode(L"AZaz09-._~"), CString(L"AZaz09-._~"));
    // Each UTF-8 byte outside the unreserved set gets its own escape: ü is the two bytes C3 BC and
    // becomes %C3%BC. A space becomes %20, not a plus sign.
    EXPECT_EQ(CGetWebpage::UrlEncode(L"a b&id=x/ü"), CString(L"a%20b%26id%3Dx%2F%C3%BC"));
}

class CGetWebpageRead : public ::testing::Test {
protected:
    void SetUp() override { Web.UseForWebFetch(); }

    static CString Url(const wchar_t* path) { return CGetWebpage::ServiceUrl(path); }

    WebStandIn Web;
    CGetWebpage Page;
};

TEST_F(CGetWebpageRead, GoodAnswerGivesTheBody) {
    Web.SetAnswer("/helper/getcountry.php", "\r\n\tGermany\r\n");
    ASSERT_TRUE(Page.Read(Url(L"/helper/getcountry.php")));
    EXPECT_EQ(Page.GetFullBody(), CString(L"\r\n\tGermany\r\n"));
    Page.TrimBody();
    EXPECT_EQ(Page.GetFullBody(), CString(L"Germany"));
}

TEST_F(CGetWebpageRead, RepliesWithoutAUsableBodyFailAndClearTheBody) {
    struct Case {
        const char* reply;
        int status;
        // SetAnswer puts the text between body tags, while SetRawAnswer sends it as it stands. An
        // empty text with raw off is therefore a page with an empty body.
        bool raw;
    };
    const Case cases[] = {
        {"germany", 200, true},                  // no tags
        {"", 200, false},                        // empty body
        {"<body>germany</body>", 200, true},     // nothing before the tag
        {"not found\n", 404, true},              // an error page without a body
    };
    Web.SetAnswer("/good", "50001");
    for (const auto& c : cases) {
        // The good read fills the body first; without it, an empty body after the bad read would
        // not show that Read clears it.
        ASSERT_TRUE(Page.Read(Url(L"/good")));
        if (c.raw) {
            Web.SetRawAnswer("/bad", c.reply, c.status);
        } else {
            Web.SetAnswer("/bad", c.reply, c.status);
        }
        EXPECT_FALSE(Page.Read(Url(L"/bad"))) << c.reply;
        EXPECT_TRUE(Page.GetFullBody().IsEmpty()) << c.reply;
    }
}

TEST_F(CGetWebpageRead, StatusIsNotJudgedWhenThePageHasABody) {
    Web.SetAnswer("/helper/getcountry.php", "austria", 500);
    ASSERT_TRUE(Page.Read(Url(L"/helper/getcountry.php")));
    EXPECT_EQ(Page.GetFullBody(), CString(L"austria"));
}

TEST_F(CGetWebpageRead, UnansweredPathFails) {
    EXPECT_FALSE(Page.Read(Url(L"/dns/clientgetrelayport.php?id=abc")));
    ASSERT_EQ(Web.Requests().size(), 1u);
    EXPECT_EQ(Web.Requests()[0], "/dns/clientgetrelayport.php?id=abc");
}

TEST_F(CGetWebpageRead, SlowServerTimesOut) {
    Web.SetAnswer("/slow", "late", 200, 3s);
    const auto start = std::chrono::steady_clock::now();
    // The 2 s limit lies below the server's 3 s delay, so the test passes only if the 300 ms
    // timeout ended the wait and not the late answer.
    EXPECT_FALSE(Page.Read(Url(L"/slow"), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(CGetWebpageRead, ProcessTimeoutSettingApplies) {
    Web.SetAnswer("/slow", "late", 200, 3s);
    const auto saved = CGetWebpage::Timeout();
    CGetWebpage::SetTimeout(300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Page.Read(Url(L"/slow")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    CGetWebpage::SetTimeout(saved);
    // Since saved was read before the change, this also shows that no earlier test left another
    // timeout behind.
    EXPECT_EQ(CGetWebpage::Timeout(), CGetWebpage::DefaultTimeout);
}

// The stop flag ends a transfer in flight, and one that has not begun.
TEST_F(CGetWebpageRead, StopFlagEndsTheTransfer) {
    Web.SetAnswer("/slow", "late", 200, 10s);
    std::atomic<bool> stop{false};
    // The fetch watches the flag through this pointer, and the flag is a local variable, so the
    // pointer must be taken back before the function returns.
    CGetWebpage::SetStopFlag(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Page.Read(Url(L"/slow")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    stopper.join();
    EXPECT_FALSE(Page.Answered());
    EXPECT_NE(Page.Error().find("aborted"), std::string::npos) << Page.Error();
    Web.SetAnswer("/fast", "at once");
    // The flag is still set, so even a page that is ready at once is refused; the same address
    // succeeds once the flag is taken away.
    EXPECT_FALSE(Page.Read(Url(L"/fast")));
    CGetWebpage::SetStopFlag(nullptr);
    EXPECT_TRUE(Page.Read(Url(L"/fast")));
}

TEST_F(CGetWebpageRead, FailuresSayWhy) {
    EXPECT_FALSE(Page.Read(Url(L"/nothing-here")));
    EXPECT_TRUE(Page.Answered());
    EXPECT_EQ(Page.Error(), "the answer (HTTP status 404) has no body");
    EXPECT_FALSE(Page.Read(CString(L"https://127.0.0.1:1/x")));
    // Answered tells the two failures apart: the 404 was a reply without a body, here no
    // connection came about.
    EXPECT_FALSE(Page.Answered());
    EXPECT_NE(Page.Error().find("127.0.0.1"), std::string::npos) << Page.Error();
}

TEST_F(CGetWebpageRead, OversizedReplyFails) {
    // The text alone is as long as the limit, so the tags around it push the reply over.
    Web.SetAnswer("/big", std::string(CGetWebpage::MaxReplyBytes, 'x'));
    EXPECT_FALSE(Page.Read(Url(L"/big")));
}

TEST_F(CGetWebpageRead, UntrustedAuthorityFails) {
    Web.SetAnswer("/helper/getcountry.php", "germany");
    CGetWebpage::SetCaFile("");  // the system bundle does not know the test authority
    EXPECT_FALSE(Page.Read(Url(L"/helper/getcountry.php")));
    EXPECT_TRUE(Web.Requests().empty());
}

TEST_F(CGetWebpageRead, RefusesAddressesThatAreNotPlainHttps) {
    Web.SetAnswer("/helper/getcountry.php", "germany");
    const std::string plain = "http://127.0.0.1:" + std::to_string(Web.Port()) + "/helper/getcountry.php";
    const CString refused[] = {
        Ascii(plain),
        Url(L"/helper/getcountry.php?x=a b"),
        Url(L"/helper/getcountry.php?x=\u00fc"),
        CString(L""),
    };
    for (const auto& url : refused) EXPECT_FALSE(Page.Read(url)) << url.ToUtf8();
    EXPECT_TRUE(Web.Requests().empty());
}

TEST(CGetWebpageCertificate, WrongHostNameFails) {
    WebStandIn web(WebStandIn::Certificate::WrongHost);
    web.UseForWebFetch();
    web.SetAnswer("/helper/getcountry.php", "germany");
    CGetWebpage page;
    EXPECT_FALSE(page.Read(CGetWebpage::ServiceUrl(L"/helper/getcountry.php")));
    EXPECT_TRUE(page.GetFullBody().IsEmpty());
    // The host name is checked during the TLS handshake, before the path is sent, so the server
    // records no request.
    EXPECT_TRUE(web.Requests().empty());
}

TEST(CGetWebpageCertificate, NoServiceFailsAtOnce) {
    int port = 0;
    {
        WebStandIn gone;  // a port that was just free and is closed again
        port = gone.Port();
    }
    CGetWebpage page;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/helper/getcountry.php";
    EXPECT_FALSE(page.Read(Ascii(url)));
}

}  // namespace
