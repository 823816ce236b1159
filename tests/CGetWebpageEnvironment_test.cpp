// The environment is read once, at the first use of the web page fetch, so
// this check lives in a program of its own.
#include "Common_Linux/CGetWebpage.h"

#include "support/WebStandIn.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(CGetWebpageEnvironment, ServiceBaseAndAuthorityComeFromTheEnvironmentUntilSet) {
    WebStandIn web;
    web.SetAnswer("/helper/getcountry.php", "liechtenstein");
    ASSERT_EQ(::setenv("ZELVANE_SERVICE_BASE", web.BaseUrl().c_str(), 1), 0);
    ASSERT_EQ(::setenv("ZELVANE_CA_FILE", WebStandIn::CaFile().c_str(), 1), 0);

    CGetWebpage page;
    ASSERT_TRUE(page.Read(CGetWebpage::ServiceUrl(L"/helper/getcountry.php")));
    EXPECT_EQ(page.GetFullBody(), CString(L"liechtenstein"));

    ::setenv("ZELVANE_SERVICE_BASE", "https://127.0.0.1:1", 1);  // read once: no effect now
    EXPECT_EQ(CGetWebpage::ServiceBase(), web.BaseUrl());
    CGetWebpage::SetServiceBase("https://example.invalid");
    EXPECT_EQ(CGetWebpage::ServiceBase(), "https://example.invalid");
}
