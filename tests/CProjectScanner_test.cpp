// What a scan writes: the result file's layout and order, its hashes, times,
// filters, the state folder and the total it hands on.
#include "Common/Client/CProjectScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Common/Client/CConfig.h"
#include "Common/Client/CProjectTarget.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CFilesystem.h"
#include "support/ScannerStand.h"

namespace {

// The MD5 of zero bytes. A scan that lists no folder has nothing to feed into its total, so the
// total must equal this value.
const std::string EmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

TEST_F(ScannerTest, EmptyRootGivesTheDigestOfNothing) {
    const ScanResult result = Scan();
    EXPECT_EQ(result.Projectname, "Docs");
    EXPECT_EQ(result.Username, "anna");
    EXPECT_TRUE(result.Folders.empty());
    EXPECT_EQ(result.TotalHash, EmptyDigest);

    const std::string bytes = Dir.ReadFile("state/VUSK_Scanresult_3_Docs.xml");
    // Searching backwards with start position 0 can only match at the very beginning, so this is a
    // prefix test: the three bytes of the UTF-8 byte order mark first, then the XML declaration,
    // with nothing in between.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // Nothing but the result is left in the state folder.
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

TEST_F(ScannerTest, RootFilesFormFolder1NamedRootFolder) {
    File("d.txt", ScanBaseTime);
    File("a.txt", ScanBaseTime + 60);
    File("Grüße.txt", ScanBaseTime + 120);
    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{"RootFolder"});
    // In the order of the names' digests (hashlib): d.txt 4ce61f14...,
    // a.txt a5e54d1f..., Grüße.txt f70c023d...; not the names' own order.
    EXPECT_EQ(result.FileNames(0), (std::vector<std::string>{"d.txt", "a.txt", "Grüße.txt"}));
    // The files come in digest order, so the expected time is picked by name and not by position.
    for (const auto& file : result.Folders[0].Files) {
        const time_t seconds = file.Name == "d.txt"   ? ScanBaseTime
                               : file.Name == "a.txt" ? ScanBaseTime + 60
                                                      : ScanBaseTime + 120;
        // FILETIME counts 100-nanosecond ticks from 1601, Unix time counts seconds from 1970; the
        // added constant is the distance between the two epochs in ticks. The result keeps the
        // 64-bit value as two halves, Low for the lower 32 bits and High for the upper 32.
        const unsigned long long value = seconds * 10000000ULL + 116444736000000000ULL;
        EXPECT_EQ(file.Low, value & 0xFFFFFFFFu) << file.Name;
        EXPECT_EQ(file.High, value >> 32) << file.Name;
    }
}

// Sub must follow its parent B before the walk goes on to Outer, which is what depth-first means
// here. Empty, Outer and Outer/Only hold no files of their own, so they get no entry and use up no
// folder number, yet the walk still descends through the last two to reach Inner.
TEST_F(ScannerTest, FoldersFollowDigestOrderDepthFirstAndOnlyFoldersWithFilesCount) {
    File("A/x.txt");
    File("B/y.txt");
    File("B/Sub/z.txt");
    File("C/v.txt");
    Folder("Outer/Only");
    File("Outer/Only/Inner/w.txt");
    Folder("Empty");
    const ScanResult result = Scan();
    // The root has no files, so the first subfolder is Folder1. Digests
    // (hashlib): C 0d61f837..., A 7fc56270..., B 9d5ed678..., Empty
    // ce2c8aed..., Outer e6e36dcc...
    EXPECT_EQ(result.FolderNames(), (std::vector<std::string>{"C", "A", "B", "B\\Sub",
                                                              "Outer\\Only\\Inner"}));
}

// The same document built and saved through CXML has the very same bytes.
TEST_F(ScannerTest, FileHasTheLayoutOfADocumentSavedByCXML) {
    // The inputs cover where two XML writers could differ: an empty element, characters that need
    // escaping, names outside ASCII, and a nested folder.
    Project.Username = L"";
    File("a&b <c>.txt");
    File("Sub/Grüße.txt");
    File("Sub/Deeper/x");
    const ScanResult result = Scan();

    // The expected document is rebuilt from values read back out of the scan's own file. The final
    // comparison therefore proves layout, escaping and element order, not that the values
    // themselves are right; other tests check those.
    const CString root = L"Scanresult";
    CXML xml;
    const std::string copy = Dir.Path() + "/copy.xml";
    ASSERT_TRUE(xml.CreateNewFile(CString::FromUtf8(copy), root));
    // In these calls the leading number equals the count of path names given at the end: 1 for the
    // root alone, 2 with a folder, 3 with a file element as well.
    xml.InsertNode(2, L"General", root, L"General");
    xml.InsertStringValue(2, L"Projectname", L"Docs", root, L"General");
    xml.InsertStringValue(2, L"Username", L"", root, L"General");
    for (size_t i = 0; i < result.Folders.size(); ++i) {
        // Element names count from 1 while the vectors count from 0, so Folders[0] is Folder1.
        // File numbers start again at File1 in each folder.
        const CString folder = CString::FromUtf8("Folder" + std::to_string(i + 1));
        xml.InsertNode(2, folder, root, folder);
        xml.InsertStringValue(2, L"Foldername", CString::FromUtf8(result.Folders[i].Name), root,
                              folder);
        for (size_t j = 0; j < result.Folders[i].Files.size(); ++j) {
            const ScannedFile& file = result.Folders[i].Files[j];
            const CString element = CString::FromUtf8("File" + std::to_string(j + 1));
            xml.InsertNode(3, element, root, folder, element);
            xml.InsertStringValue(3, L"Filename", CString::FromUtf8(file.Name), root, folder,
                                  element);
            xml.InsertStringValue(3, L"TimeLow", CString::FromUtf8(std::to_string(file.Low)), root,
                                  folder, element);
            xml.InsertStringValue(3, L"TimeHigh", CString::FromUtf8(std::to_string(file.High)),
                                  root, folder, element);
        }
        // FolderHash goes in after the folder's files, and TotalHash after the last folder. Moving
        // either call would change the element order and break the byte comparison.
        xml.InsertStringValue(2, L"FolderHash", CString::FromUtf8(result.Folders[i].Hash), root,
                              folder);
    }
    xml.InsertStringValue(1, L"TotalHash", CString::FromUtf8(result.TotalHash), root);
    ASSERT_TRUE(xml.SaveFile());
    EXPECT_EQ(Dir.ReadFile("state/VUSK_Scanresult_3_Docs.xml"), Dir.ReadFile("copy.xml"));
}

// The files directly in the root form the first entry, whatever the subfolder's digest is. Other
// tests rely on this when they read index 0 as the root folder.
TEST_F(ScannerTest, RootFilesComeBeforeSubfolders) {
    File("Z/deep.txt");
    File("top.txt");
    const ScanResult result = Scan();
    EXPECT_EQ(result.FolderNames(), (std::vector<std::string>{"RootFolder", "Z"}));
}

// A file filter matches as text anywhere in the name, so ".tmp" also drops a.tmp.bak. A folder
// filter must equal a whole path component, so "cache" drops A/B/cache but keeps cache2 and
// A/mycache. A tilde excludes a name only at its start: report~1.docx stays.
TEST_F(ScannerTest, FiltersTildeNamesAndTheSizeLimitLeaveFilesOut) {
    Project.NumberFileFilters = 1;
    Project.FileFilters[0] = L".tmp";
    Project.NumberFolderFilters = 1;
    Project.FolderFilters[0] = L"cache";
    for (const char* name :
         {"~report.docx", "report~1.docx", "a.tmp", "a.tmp.bak", "keep.txt", "cache/x.txt",
          "A/cache/y.txt", "A/B/cache/deep.txt", "cache2/z.txt", "A/mycache/v.txt"})
        File(name);
    Dir.WriteFile("root/huge.bin", "");
    Dir.WriteFile("root/largest.bin", "");
    // The limit is 10 GiB, 10 * 1024^3 = 10737418240 bytes. A file of exactly that size is left
    // out, one byte less is still listed. Growing the files with truncate sets the size without
    // writing the data.
    ASSERT_EQ(::truncate((Root() + "/huge.bin").c_str(), 10737418240LL), 0);
    ASSERT_EQ(::truncate((Root() + "/largest.bin").c_str(), 10737418239LL), 0);

    const ScanResult result = Scan();
    // Only this copy is sorted, to compare the folders without depending on their digests. The
    // result keeps its scan order, so index 0 below is still the root folder. Folder A is missing
    // from the list because nothing directly in it or in A/B is a listed file.
    std::vector<std::string> folders = result.FolderNames();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"A\\mycache", "RootFolder", "cache2"}));
    // Digest order (hashlib): largest.bin bad057f4..., keep.txt c9fcf575...,
    // report~1.docx f83d3218...
    EXPECT_EQ(result.FileNames(0),
              (std::vector<std::string>{"largest.bin", "keep.txt", "report~1.docx"}));
}

// What a client killed while putting a download in place leaves beside the
// file is never listed, so it cannot travel to the server as a file.
TEST_F(ScannerTest, WhatAnInterruptedInstallLeavesIsNotListed) {
    File("a.txt");
    File(CProjectTarget::StagingName("a.txt"));
    // A name of 300 characters is beyond the 255 bytes that Linux file systems usually allow, so
    // its staging name has to be shortened. The scan must recognise that form too.
    File(CProjectTarget::StagingName(std::string(300, 'n')));
    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{"RootFolder"});
    EXPECT_EQ(result.FileNames(0), std::vector<std::string>{"a.txt"});
}

// Both files lie within the same second, one 0.1 s and the other 0.9 s into it. Rounding would
// push the late one to the next second, 10000000 ticks further; cutting the fraction off gives
// both the value of the whole second.
TEST_F(ScannerTest, SubSecondTimesAreDropped) {
    File("early.txt", ScanBaseTime, 100000000);
    File("late.txt", ScanBaseTime, 900000000);
    const ScanResult result = Scan();
    ASSERT_EQ(result.Folders.size(), 1u);
    const auto& files = result.Folders[0].Files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Low, files[1].Low);
    EXPECT_EQ(files[0].High, files[1].High);
    EXPECT_EQ(files[0].Low, (ScanBaseTime * 10000000ULL + 116444736000000000ULL) & 0xFFFFFFFFu);
}

TEST_F(ScannerTest, SymbolicLinksAreNotListed) {
    File("real/file.txt");
    // Relative link targets resolve from the folder that holds the link, so the first two links do
    // lead to existing objects and only the third dangles. Following them would add a RootFolder
    // entry and a second listing of file.txt under folderlink.
    ASSERT_EQ(::symlink("real/file.txt", (Root() + "/filelink").c_str()), 0);
    ASSERT_EQ(::symlink("real", (Root() + "/folderlink").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (Root() + "/dangling").c_str()), 0);
    const ScanResult result = Scan();
    EXPECT_EQ(result.FolderNames(), std::vector<std::string>{"real"});
}

TEST_F(ScannerTest, RescanReplacesTheResultAndNoticesChanges) {
    File("a.txt");
    const std::string first = Scan().TotalHash;
    // The same name gets a time one second later. File times go into the folder's hash and from
    // there into the total, so this is enough to change it.
    File("a.txt", ScanBaseTime + 1);
    const ScanResult second = Scan();
    EXPECT_NE(second.TotalHash, first);
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

// The result is the service's own file: owner-only whatever the umask and
// whatever the file it replaces allowed.
TEST_F(ScannerTest, ResultIsOwnerOnlyWhateverTheUmask) {
    File("a.txt");
    // An old result with wide permissions shows that the mode does not carry over from the
    // replaced file.
    Dir.WriteFile("state/VUSK_Scanresult_3_Docs.xml", "old");
    ::chmod(ResultPath().c_str(), 0666);
    for (const mode_t mask : {0000, 0077, 0022}) {
        // The umask belongs to the whole process, so it is put back right after the scan. Mask
        // 0000 is the telling case, because there nothing but the scanner itself removes group and
        // other permissions.
        const mode_t before = ::umask(mask);
        Scan();
        ::umask(before);
        struct stat info {};
        ASSERT_EQ(::stat(ResultPath().c_str(), &info), 0);
        // The mask 07777 compares the set-id and sticky bits along with the permissions. On
        // failure the umask is printed in decimal, so 0077 shows as 63.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << mask;
    }
}

TEST_F(ScannerTest, MissingRootIsReportedOnceUntilItIsBack) {
    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    // All four scans must use this one scanner, since it remembers that the missing root was
    // already reported. It reads the project through the pointer, so a changed Rootpath counts
    // from the next scan on.
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_FALSE(scanner.ScanProject());
    Project.Rootpath = CString::FromUtf8(Root());
    EXPECT_TRUE(scanner.ScanProject());
    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    EXPECT_FALSE(scanner.ScanProject());
    const std::string line = "cannot open root folder: Project 'Docs'";
    // Four scans, three of them failed, give two lines: the second failure is silent, and the
    // successful scan in between makes the last failure news again.
    EXPECT_EQ(LoggedLines(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

// The scan hands on the total hash it wrote; a failed scan hands on none,
// not the one of the result it left in place.
TEST_F(ScannerTest, ScanHandsOnTheTotalItWroteAndAFailedOneNone) {
    // md5(md5("RootFolder" "a.txt" "3329032192" "31070023")), by hashlib.
    const std::string total = "7970a34e331714d15c1351b5fcb72ee1";
    File("a.txt");
    CProjectScanner scanner(&Log.Dialog, &Project);
    // Before the first scan there is no total, the same answer as after a failed one.
    EXPECT_TRUE(scanner.ScannedTotalHash().empty());
    ASSERT_TRUE(scanner.ScanProject());
    // The two numbers in the hashed text are the halves of the file's time: 31070023 * 2^32 +
    // 3329032192 = 133444736000000000 ticks, which is 1700000000 seconds in Unix time.
    EXPECT_EQ(scanner.ScannedTotalHash(), total);
    EXPECT_EQ(ReadScanResult(ResultPath()).TotalHash, total);

    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_TRUE(scanner.ScannedTotalHash().empty());
    EXPECT_EQ(ReadScanResult(ResultPath()).TotalHash, total);
}

TEST_F(ScannerTest, UnwritableStateFolderFailsTheScan) {
    // The root is still there, so the scan gets past opening it and fails on the result file, with
    // a message of its own.
    Config.StateFolder = CString::FromUtf8(Dir.Path() + "/no-such-folder");
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_EQ(LoggedLines(),
              std::vector<std::string>{"cannot create XML result file: Project 'Docs'"});
}

TEST_F(ScannerTest, ProjectNameCannotLeaveTheStateFolder) {
    Project.Projectname = L"../a/b";
    CProjectScanner scanner(&Log.Dialog, &Project);
    // Each slash in the project name becomes an underscore, so "../a/b" turns into ".._a_b". The
    // dots may stay, because without a separator they are just part of one file name.
    EXPECT_EQ(scanner.StateFilePath(L"VUSK_Scanresult_%d_%s.xml").ToUtf8(),
              State() + "/VUSK_Scanresult_3_.._a_b.xml");
    EXPECT_TRUE(scanner.ScanProject());
}

// A server folder counts as filtered when one of its components equals a
// filter, the rule the scan leaves folders out by: a filtered folder's
// subfolders too ("cache\x"), never a folder that merely contains the
// filter's text ("mycache").
TEST(ProjectScannerFilters, FolderRuleOfTheServerResult) {
    CProject project;
    project.NumberFolderFilters = 1;
    project.FolderFilters[0] = L"cache";
    // The filter checks need only the project's filter lists, so the scanner gets no log here.
    CProjectScanner scanner(nullptr, &project);
    const std::vector<std::pair<const wchar_t*, bool>> cases = {
        {L"cache", true},         {L"A\\cache", true},    {L"A\\cache\\B", true},
        {L"cache\\x", true},     {L"cachex", false},       {L"A\\mycache", false},
        {L"cache2\\B", false},   {L"A\\cache2\\B", false}, {L"A\\B", false},
        {L"Cache", false},        {L"A\\cach", false},
    };
    // Besides the whole-component rule, the cases pin down that case matters ("Cache" is not
    // filtered) and that a part of the filter's text is no match ("cach").
    for (const auto& [name, filtered] : cases)
        EXPECT_EQ(scanner.CheckFolderFiltered(name), filtered) << CString(name).ToUtf8();
}

TEST(ProjectScannerFilters, FileFilterMatchesAnywhereInTheName) {
    CProject project;
    // A name is filtered as soon as one of the filters occurs in it: Thumbs.db matches only the
    // second. Case counts here as well.
    project.NumberFileFilters = 2;
    project.FileFilters[0] = L".tmp";
    project.FileFilters[1] = L"Thumbs";
    CProjectScanner scanner(nullptr, &project);
    EXPECT_TRUE(scanner.CheckFileFiltered(L"a.tmp"));
    EXPECT_TRUE(scanner.CheckFileFiltered(L"a.tmp.bak"));
    EXPECT_TRUE(scanner.CheckFileFiltered(L"Thumbs.db"));
    EXPECT_FALSE(scanner.CheckFileFiltered(L"a.TMP"));
    EXPECT_FALSE(scanner.CheckFileFiltered(L"thumbs.db"));
}

}  // namespace
