/*
 * Lays out a project in a temporary folder, scans it and hands the scan-result file back as plain
 * values. A test creates folders and files first, then calls Scan, which reads the XML through
 * ReadScanResult and recomputes the hashes before returning. The helpers that return values use
 * EXPECT, since gtest's ASSERT needs a void function.
 */
#include "support/ScannerStand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <algorithm>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CProjectScanner.h"
#include "support/ReferenceMd5.h"

namespace {

// GetText gives null for an element without text, from which no std::string may be built; a
// missing element reads as empty too.
std::string Text(const tinyxml2::XMLElement* Element) {
    return Element && Element->GetText() ? Element->GetText() : "";
}

ScannedFolder ReadFolder(const tinyxml2::XMLElement* Element) {
    ScannedFolder folder;
    const tinyxml2::XMLElement* child = Element->FirstChildElement();
    EXPECT_STREQ(child ? child->Name() : "", "Foldername");
    folder.Name = Text(child);
    for (child = child->NextSiblingElement(); child; child = child->NextSiblingElement()) {
        // The break leaves child on FolderHash. If the loop runs out instead, child is null and
        // the check below reports it.
        if (std::string(child->Name()) == "FolderHash") break;
        // The number follows from the files read so far: with two stored, the next element must be
        // File3.
        EXPECT_EQ(child->Name(), "File" + std::to_string(folder.Files.size() + 1));
        ScannedFile file;
        file.Name = Text(child->FirstChildElement("Filename"));
        file.Low = std::stoul(Text(child->FirstChildElement("TimeLow")));
        file.High = std::stoul(Text(child->FirstChildElement("TimeHigh")));
        EXPECT_STREQ(child->FirstChildElement()->Name(), "Filename");
        folder.Files.push_back(file);
    }
    EXPECT_TRUE(child && child->NextSiblingElement() == nullptr) << "FolderHash must come last";
    folder.Hash = Text(child);
    return folder;
}

}  // namespace

std::vector<std::string> ScanResult::FolderNames() const {
    std::vector<std::string> names;
    for (const auto& folder : Folders) names.push_back(folder.Name);
    return names;
}

// Folder counts from 0, so Folder1 of the file is index 0; at() throws for an index past the end.
std::vector<std::string> ScanResult::FileNames(size_t Folder) const {
    std::vector<std::string> names;
    for (const auto& file : Folders.at(Folder).Files) names.push_back(file.Name);
    return names;
}

ScanResult ReadScanResult(const std::string& Path) {
    ScanResult result;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(Path.c_str()), tinyxml2::XML_SUCCESS) << Path;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return result;
    EXPECT_STREQ(root->Name(), "Scanresult");
    const tinyxml2::XMLElement* child = root->FirstChildElement();
    EXPECT_STREQ(child->Name(), "General");
    result.Projectname = Text(child->FirstChildElement("Projectname"));
    result.Username = Text(child->FirstChildElement("Username"));
    for (child = child->NextSiblingElement(); child; child = child->NextSiblingElement()) {
        if (std::string(child->Name()) == "TotalHash") break;
        EXPECT_EQ(child->Name(), "Folder" + std::to_string(result.Folders.size() + 1));
        result.Folders.push_back(ReadFolder(child));
    }
    EXPECT_TRUE(child && child->NextSiblingElement() == nullptr) << "TotalHash must come last";
    result.TotalHash = Text(child);
    return result;
}

void ExpectHashesFollowTheRule(const ScanResult& Result) {
    std::string total;
    for (const auto& folder : Result.Folders) {
        std::string text;
        // The folder's name is repeated for each file: folder a\b with x.txt, low 5 and high 7
        // adds a/bx.txt57.
        for (const auto& file : folder.Files)
            text += folder.Name + file.Name + std::to_string(file.Low) + std::to_string(file.High);
        std::replace(text.begin(), text.end(), '\\', '/');
        EXPECT_EQ(folder.Hash, ReferenceMd5(text)) << folder.Name;
        total += folder.Hash;
    }
    EXPECT_EQ(Result.TotalHash, ReferenceMd5(total));
}

void ScannerTest::SetUp() {
    Language.Load(Language_EN);
    ::mkdir(Root().c_str(), 0755);
    ::mkdir(State().c_str(), 0755);
    Config.StateFolder = CString::FromUtf8(State());
    // Name and index must match the Docs and 3 in ResultPath, or Scan looks for the wrong file.
    Project.Projectname = L"Docs";
    Project.ProjectIndex = 3;
    Project.Username = L"anna";
    Project.Rootpath = CString::FromUtf8(Root());
}

void ScannerTest::File(const std::string& Relative, time_t Seconds, long Nanoseconds) {
    Dir.WriteFile("root/" + Relative, "content");
    // Set after the write, which stamps the current time. The first entry is the access time, the
    // second the modification time.
    const timespec times[2] = {{Seconds, Nanoseconds}, {Seconds, Nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root() + "/" + Relative).c_str(), times, 0), 0);
}

void ScannerTest::Folder(const std::string& Relative) {
    std::string path = Root();
    // For a/b the passes make a, then a/b. min turns the npos after the last part into the text's
    // end. mkdir's result is ignored, so existing levels do no harm.
    for (size_t start = 0; start <= Relative.size();) {
        const size_t end = std::min(Relative.find('/', start), Relative.size());
        path += "/" + Relative.substr(start, end - start);
        ::mkdir(path.c_str(), 0755);
        start = end + 1;
    }
}

ScanResult ScannerTest::Scan() {
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_TRUE(scanner.ScanProject());
    ScanResult result = ReadScanResult(ResultPath());
    ExpectHashesFollowTheRule(result);
    return result;
}
