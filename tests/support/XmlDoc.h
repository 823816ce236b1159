// A document of the XML class loaded from literal content in a temporary
// folder of its own, for the XML class's tests; texts print as UTF-8 in
// failure messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Common/XML/CXML.h"
#include "support/TempDir.h"

inline void PrintTo(const CString& text, std::ostream* out) { *out << '"' << text.ToUtf8() << '"'; }

inline const std::string Bom = "\xEF\xBB\xBF";
inline const std::string DeclarationLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A loaded document from literal content, in its own temp folder.
struct Doc {
    explicit Doc(const std::string& content) {
        dir.WriteFile("doc.xml", content);
        path = dir.Path() + "/doc.xml";
        loaded = xml.LoadFile(CString::FromUtf8(path));
    }
    std::string OnDisc() const { return dir.ReadFile("doc.xml"); }
    // Saves the document and returns what reached the file.
    std::string Printed() {
        EXPECT_TRUE(xml.SaveFile());
        return OnDisc();
    }

    TempDir dir;
    std::string path;
    CXML xml;
    bool loaded = false;
};
