#include "Common/CLanguage.h"

#include "Common_Linux/CGetWebpage.h"
#include "support/WebStandIn.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

const char* const CountryPath = "/helper/getcountry.php";

TEST(CLanguage, EmptyUntilLoaded) {
    CLanguage catalogue;
    EXPECT_TRUE(catalogue.LanguageCode.IsEmpty());
    EXPECT_TRUE(catalogue.Common_Success.IsEmpty());
}

TEST(CLanguage, CatalogueFillsEveryMemberOnceInBothLanguages) {
    const CLanguage::Text* texts = CLanguage::Texts();
    for (std::size_t i = 0; i < CLanguage::TextCount(); ++i) {
        const CLanguage::Text& text = texts[i];
        // Each row is held against the rows before it, row 3 against rows 0 to 2, so two rows that
        // fill the same member fail here.
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(texts[j].Member == text.Member) << "row " << i;
        EXPECT_NE(std::wstring(text.English), L"") << "row " << i;
        EXPECT_NE(std::wstring(text.German), L"") << "row " << i;
    }
    EXPECT_EQ(CLanguage::TextCount(), 99u);
}

TEST(CLanguage, LoadsTheTextsOfTheChosenLanguage) {
    CLanguage catalogue;
    catalogue.Load(Language_EN);
    EXPECT_EQ(catalogue.LanguageCode, CString(L"EN"));
    EXPECT_EQ(catalogue.Client_MainDlg_ServerStarting, CString(L"Client application starting"));
    EXPECT_EQ(catalogue.Common_CurrentTemperature, CString(L"Current server temperature = %d °C"));
    EXPECT_EQ(catalogue.Server_Scanner_TemperatureThreadStartingPrioFailed,
              CString(L"emperature monitoring of server starting, failed to set priority"));
    EXPECT_EQ(catalogue.Label_Rootpath, CString(L"Projekt root folder"));

    // Loading again on the same object must replace the earlier texts as well as the language
    // code.
    catalogue.Load(Language_DE);
    EXPECT_EQ(catalogue.LanguageCode, CString(L"DE"));
    EXPECT_EQ(catalogue.Client_MainDlg_ServerStarting, CString(L"Client Applikation startet"));
    EXPECT_EQ(catalogue.Common_ChangePassword, CString(L"Passwort ändern"));
    EXPECT_EQ(catalogue.Client_Common_CloseParallelConnection,
              CString(L"Schließe parallele Verbindung für File-Transfer, Slot"));
    EXPECT_EQ(catalogue.Client_MainDlg_ErrorSocketInit,
              CString(L"Netzwerk Socket konnte nicht initialisiert werden!"));
    // The literal is split before C because C is a hex digit and would be read as part of the
    // escape before it.
    EXPECT_EQ(catalogue.Common_CurrentTemperature.ToUtf8(), "Aktuelle Server-Temperatur = %d \xC2\xB0" "C");
}

TEST(CLanguage, InitChoosesTheLanguageFromTheCountry) {
    struct Case {
        const char* body;
        const wchar_t* code;
    };
    const Case cases[] = {
        {"germany", L"DE"},
        {"Germany", L"DE"},
        {"GERMANY", L"DE"},
        {"\r\n\taustria\r\n", L"DE"},
        {"  Liechtenstein\t", L"DE"},
        {"austria\n", L"EN"},  // a lone line feed is not framing
        {"de", L"EN"},
        {"deutschland", L"EN"},
        {"switzerland", L"EN"},
        {"", L"EN"},  // empty body: no answer
    };
    WebStandIn web;
    web.UseForWebFetch();
    for (const auto& c : cases) {
        web.SetAnswer(CountryPath, c.body);
        CLanguage catalogue;
        catalogue.Init();
        EXPECT_EQ(catalogue.LanguageCode, CString(c.code)) << '"' << c.body << '"';
        const bool german = std::wstring(c.code) == L"DE";
        EXPECT_EQ(catalogue.Common_Failed, CString(german ? L"fehlgeschlagen" : L"failed")) << c.body;
    }
    // Ten cases make ten requests: Init asks once per call, even when the body is empty.
    EXPECT_EQ(web.Requests().size(), std::size(cases));
    EXPECT_EQ(web.Requests()[0], CountryPath);
}

TEST(CLanguage, EnglishWithoutAnAnswer) {
    WebStandIn web;
    web.UseForWebFetch();
    CLanguage catalogue;
    catalogue.Init();  // the stand-in has no page for the country
    EXPECT_EQ(catalogue.LanguageCode, CString(L"EN"));

    web.SetRawAnswer(CountryPath, "germany");  // a reply without body tags
    // Inside body tags this word would choose German, so English shows that the reply was not
    // accepted.
    catalogue.Init();
    EXPECT_EQ(catalogue.LanguageCode, CString(L"EN"));
}

TEST(CLanguage, EnglishWhenTheServiceIsUnreachable) {
    int port = 0;
    {
        WebStandIn gone;
        port = gone.Port();
    }
    const std::string saved = CGetWebpage::ServiceBase();
    CGetWebpage::SetServiceBase("https://127.0.0.1:" + std::to_string(port));
    CLanguage catalogue;
    catalogue.Init();
    // Put back before the checks, so that later tests do not fetch from the dead port.
    CGetWebpage::SetServiceBase(saved);
    EXPECT_EQ(catalogue.LanguageCode, CString(L"EN"));
    EXPECT_EQ(catalogue.Common_Success, CString(L"success"));
}

}  // namespace
