// The XML class's files (declaration, byte-order mark, atomic saves, modes)
// and its name tables over many siblings.
#include "Common/XML/CXML.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/XmlDoc.h"

namespace {

// ---------------------------------------------------------------- files

mode_t ModeOf(const std::string& path) {
    // A file that cannot be examined gives mode 0, so a missing file fails the comparisons with
    // 0600 and 0640 instead of passing unnoticed.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(CXMLFile, CreateNewFileWritesDeclarationThenWholeDocumentWithBom) {
    TempDir dir;
    dir.WriteFile("new.xml", "<Old>precious</Old>");
    const std::string path = dir.Path() + "/new.xml";
    CXML x;
    ASSERT_TRUE(x.CreateNewFile(CString::FromUtf8(path), L"Scanresult"));
    // Creating already replaces the old content on disc, with the declaration alone and no
    // byte-order mark. Mark and elements arrive with the first save.
    EXPECT_EQ(dir.ReadFile("new.xml"), DeclarationLine);

    // The number says how many path names follow. For InsertNode the path ends with the new
    // element itself, while for InsertStringValue it names only the parents.
    ASSERT_TRUE(x.InsertNode(2, L"General", L"Scanresult", L"General"));
    ASSERT_TRUE(x.InsertStringValue(2, L"Projectname", L"Fotos", L"Scanresult", L"General"));
    ASSERT_TRUE(x.SaveFile());
    EXPECT_EQ(dir.ReadFile("new.xml"),
              Bom + DeclarationLine +
                  "<Scanresult>\n    <General>\n        <Projectname>Fotos</Projectname>\n"
                  "    </General>\n</Scanresult>\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"new.xml"});

    CXML again;  // a loaded document keeps its byte-order mark
    ASSERT_TRUE(again.LoadFile(CString::FromUtf8(path)));
    EXPECT_EQ(again.GetStringValue(2, L"Projectname", L"Scanresult", L"General"), L"Fotos");
    ASSERT_TRUE(again.SaveFile());
    EXPECT_EQ(dir.ReadFile("new.xml").substr(0, 3), Bom);
}

TEST(CXMLFile, LoadedFileWithoutBomStaysWithout) {
    Doc doc("<R><K>v</K></R>");
    ASSERT_TRUE(doc.loaded);
    // Neither a mark nor a declaration is added to a document that came without them; only the
    // layout changes.
    EXPECT_EQ(doc.Printed(), "<R>\n    <K>v</K>\n</R>\n");
}

TEST(CXMLFile, CreateNewFileFailures) {
    TempDir dir;
    dir.WriteFile("keep.xml", "<Keep/>");
    CXML x;
    // An XML name cannot begin with a digit. The root name is refused before the file is touched,
    // so the existing content survives.
    EXPECT_FALSE(x.CreateNewFile(CString::FromUtf8(dir.Path() + "/keep.xml"), L"1bad"));
    EXPECT_EQ(dir.ReadFile("keep.xml"), "<Keep/>");
    EXPECT_FALSE(x.InsertNode(2, L"A", L"1bad", L"A"));

    // A folder that does not exist yet: the document is there, saving fails.
    ASSERT_TRUE(x.CreateNewFile(CString::FromUtf8(dir.Path() + "/no/such.xml"), L"R"));
    EXPECT_TRUE(x.InsertStringValue(1, L"K", L"v", L"R"));
    EXPECT_FALSE(x.SaveFile());
}

TEST(CXMLFile, SaveReplacesAtomicallyAndKeepsTheMode) {
    Doc doc("<Config><Password>old</Password></Config>");
    ASSERT_TRUE(doc.loaded);
    ASSERT_EQ(::chmod(doc.path.c_str(), 0640), 0);
    // The open descriptor stays tied to the old file. If saving wrote into that file in place,
    // this reader would see it cut short or changed; a new file moved over the name leaves it
    // alone.
    const int reader = ::open(doc.path.c_str(), O_RDONLY);  // someone reading meanwhile
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(doc.xml.UpdateStringValue(1, L"Password", L"new", L"Config"));
    ASSERT_TRUE(doc.xml.SaveFile());

    // Zeroed and read with one byte held back, so the 41 characters of the old text end in a
    // terminator.
    char seen[64] = {};
    EXPECT_GT(::read(reader, seen, sizeof seen - 1), 0);
    ::close(reader);
    EXPECT_EQ(std::string(seen), "<Config><Password>old</Password></Config>");  // never truncated
    EXPECT_EQ(doc.OnDisc(), "<Config>\n    <Password>new</Password>\n</Config>\n");
    // The replacement is a new file, so the 0640 of the old one has to be carried over explicitly.
    EXPECT_EQ(ModeOf(doc.path), 0640u);
    EXPECT_EQ(doc.dir.Entries(), std::vector<std::string>{"doc.xml"});
}

TEST(CXMLFile, FailedSaveLeavesNoTemporaryBehind) {
    TempDir dir;
    CXML x;
    const std::string path = dir.Path() + "/taken";
    ASSERT_TRUE(x.CreateNewFile(CString::FromUtf8(path), L"R"));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A file cannot be moved over a folder, so the save fails at its last step, when the temporary
    // file has already been written. The listing below shows that it was removed again.
    dir.WriteFile("taken/inside", "x");  // a folder now stands where the file goes
    EXPECT_FALSE(x.SaveFile());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});
    EXPECT_EQ(dir.ReadFile("taken/inside"), "x");
}

TEST(CXMLFile, OwnerOnlyModeForFilesHoldingSecrets) {
    TempDir dir;
    dir.WriteFile("open.xml", "<R/>");
    const std::string existing = dir.Path() + "/open.xml";
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);

    // Covers both a file that does not exist yet and one that stands there with 0644, whose wider
    // mode must not be kept.
    for (const std::string& path : {dir.Path() + "/fresh.xml", existing}) {
        CXML x;
        // Has to come before CreateNewFile, which writes to disc at once; set later, the file
        // would exist for a while with another mode.
        x.SetFileMode(CXML::OwnerOnlyMode);
        ASSERT_TRUE(x.CreateNewFile(CString::FromUtf8(path), L"Client_PreConfiguration"));
        EXPECT_EQ(ModeOf(path), 0600u) << path;  // already for the declaration line
        ASSERT_TRUE(x.InsertStringValue(1, L"Password", L"secret", L"Client_PreConfiguration"));
        ASSERT_TRUE(x.SaveFile());
        EXPECT_EQ(ModeOf(path), 0600u) << path;
    }

    CXML plain;  // without a choice a new file gets the default mode
    ASSERT_TRUE(plain.CreateNewFile(CString::FromUtf8(dir.Path() + "/plain.xml"), L"R"));
    ASSERT_TRUE(plain.SaveFile());
    EXPECT_EQ(ModeOf(dir.Path() + "/plain.xml"), CXML::DefaultFileMode);
}

// ---------------------------------------------------------------- name tables

std::string ManySiblings(int count) {
    // Gives File1 to File<count>, each holding its own Filename, and at the end a second File3
    // with the value "dup". The path lookups must keep finding the first one.
    std::string xml = "<R><P>";
    for (int i = 1; i <= count; ++i) {
        xml += "<File" + std::to_string(i) + "><Filename>f" + std::to_string(i) +
               "</Filename></File" + std::to_string(i) + ">";
    }
    return xml + "<File3><Filename>dup</Filename></File3></P></R>";
}

TEST(CXMLIndex, ManySiblingsKeepFirstMatchThroughChanges) {
    Doc doc(ManySiblings(200));
    ASSERT_TRUE(doc.loaded);
    CXML& x = doc.xml;
    EXPECT_EQ(x.GetStringValue(3, L"Filename", L"R", L"P", L"File200"), L"f200");
    EXPECT_EQ(x.GetStringValue(3, L"Filename", L"R", L"P", L"File3"), L"f3");

    // InsertNode refuses a name that the parent already has. InsertStringValue does not, as the
    // two Note elements further down show.
    EXPECT_FALSE(x.InsertNode(3, L"File150", L"R", L"P", L"File150"));
    EXPECT_TRUE(x.InsertNode(3, L"File201", L"R", L"P", L"File201"));
    EXPECT_TRUE(x.InsertStringValue(3, L"Filename", L"f201", L"R", L"P", L"File201"));
    EXPECT_EQ(x.GetStringValue(3, L"Filename", L"R", L"P", L"File201"), L"f201");

    // A same-named element appended later never shadows the first.
    EXPECT_TRUE(x.InsertStringValue(2, L"Note", L"", L"R", L"P"));
    EXPECT_TRUE(x.InsertStringValue(2, L"Note", L"late", L"R", L"P"));
    EXPECT_EQ(x.GetStringValue(2, L"Note", L"R", L"P"), L"");

    // Reloading forgets every table of the old document.
    doc.dir.WriteFile("doc.xml", ManySiblings(30));
    ASSERT_TRUE(x.LoadFile(CString::FromUtf8(doc.path)));
    // The new file has only 30 numbered elements, so finding File201 would mean that a table still
    // pointed into the old document, whose elements are gone.
    EXPECT_EQ(x.GetNode(3, L"R", L"P", L"File201"), nullptr);
    EXPECT_EQ(x.GetStringValue(3, L"Filename", L"R", L"P", L"File30"), L"f30");
}

TEST(CXMLIndex, NodeSearchFromALaterSiblingStartsThere) {
    std::string xml = "<R><P>";
    // V1 to V40 hold their own numbers, and a second V3 follows after V40. From V10 on, V5 is
    // therefore out of reach while V3 still has a match.
    for (int i = 1; i <= 40; ++i) xml += "<V" + std::to_string(i) + ">" + std::to_string(i) + "</V" + std::to_string(i) + ">";
    Doc doc(xml + "<V3>dup</V3></P></R>");
    ASSERT_TRUE(doc.loaded);
    tinyxml2::XMLElement* v10 = doc.xml.GetNode(3, L"R", L"P", L"V10");
    ASSERT_NE(v10, nullptr);
    EXPECT_EQ(doc.xml.GetNodeValue(L"V5", v10), L"");          // V5 lies before
    EXPECT_FALSE(doc.xml.UpdateNodeValue(L"V5", L"x", v10));
    EXPECT_EQ(doc.xml.GetNodeValue(L"V3", v10), L"dup");       // the duplicate at the end
    EXPECT_TRUE(doc.xml.UpdateNodeValue(L"V3", L"x", v10));
    EXPECT_EQ(doc.xml.GetNodeValue(L"V3", v10), L"x");
    // A path lookup searches from the first child and still finds the original 3, so the update
    // above changed only the later duplicate.
    EXPECT_EQ(doc.xml.GetStringValue(2, L"V3", L"R", L"P"), L"3");
}

}  // namespace
