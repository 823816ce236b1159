#include "Common/Client/CProjectScanner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Crypto/CMD5Generator.h"
#include "Common/XML/CXML.h"
#include "Common_Linux/CMessageQueue.h"
#include "support/DeepTree.h"
#include "support/TempDir.h"

namespace {

const std::string EmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";
const time_t BaseTime = 1700000000;

std::string Md5(const std::string& utf8) {
    CMD5Generator md5;
    return md5.Generate(CString::FromUtf8(utf8)).ToUtf8();
}

// The names in the order of their digests, as both sides visit them.
std::vector<std::string> ByDigest(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Md5(a) < Md5(b); });
    return names;
}

std::string Text(const tinyxml2::XMLElement* element) {
    return element && element->GetText() ? element->GetText() : "";
}

struct ScannedFile {
    std::string Name;
    unsigned long Low = 0;
    unsigned long High = 0;
};

struct ScannedFolder {
    std::string Name;
    std::vector<ScannedFile> Files;
    std::string Hash;
};

// A scan-result file read back, its layout checked on the way: General
// first, Folder1..n numbered without gaps, each with Foldername, File1..m
// and FolderHash in this order, TotalHash last.
struct ScanResult {
    std::string Projectname, Username, TotalHash;
    std::vector<ScannedFolder> Folders;

    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& folder : Folders) names.push_back(folder.Name);
        return names;
    }
    std::vector<std::string> FileNames(size_t folder) const {
        std::vector<std::string> names;
        for (const auto& file : Folders.at(folder).Files) names.push_back(file.Name);
        return names;
    }
};

ScannedFolder ReadFolder(const tinyxml2::XMLElement* element) {
    ScannedFolder folder;
    const tinyxml2::XMLElement* child = element->FirstChildElement();
    EXPECT_STREQ(child ? child->Name() : "", "Foldername");
    folder.Name = Text(child);
    for (child = child->NextSiblingElement(); child; child = child->NextSiblingElement()) {
        if (std::string(child->Name()) == "FolderHash") break;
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

ScanResult ReadScanResult(const std::string& path) {
    ScanResult result;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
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

// The hashes a scan result must carry, computed from the rule: per folder
// the digest of name, file name, low and high time of every file, with
// backslashes as slashes; in total the digest of all folder hashes.
void ExpectHashesFollowTheRule(const ScanResult& result) {
    std::string total;
    for (const auto& folder : result.Folders) {
        std::string text;
        for (const auto& file : folder.Files)
            text += folder.Name + file.Name + std::to_string(file.Low) + std::to_string(file.High);
        std::replace(text.begin(), text.end(), '\\', '/');
        EXPECT_EQ(folder.Hash, Md5(text)) << folder.Name;
        total += folder.Hash;
    }
    EXPECT_EQ(result.TotalHash, Md5(total));
}

// Collects the log lines the scanner posts.
class LogLines {
public:
    explicit LogLines(const std::string& folder) {
        Receiver.Init(folder.c_str(), 7, [this](void* message) {
            auto* record = static_cast<CLogData*>(static_cast<StructMessageQueue*>(message)->pData);
            std::lock_guard<std::mutex> lock(Guard);
            Lines.push_back(record->Text.ToUtf8());
            delete record;
        });
        Sender.Init(folder.c_str(), 7);
        Dialog.m_hWnd = &Sender;
    }
    ~LogLines() { Receiver.Close(); }
    std::vector<std::string> Take() {
        Receiver.Close();  // waits until everything posted has arrived
        std::lock_guard<std::mutex> lock(Guard);
        return std::move(Lines);
    }

    CMainDialog Dialog;

private:
    CMessageQueue Receiver;
    CMessageQueue Sender;
    std::mutex Guard;
    std::vector<std::string> Lines;
};

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        ::mkdir(Root().c_str(), 0755);
        ::mkdir(State().c_str(), 0755);
        Config.StateFolder = CString::FromUtf8(State());
        Project.Projectname = L"Docs";
        Project.ProjectIndex = 3;
        Project.Username = L"anna";
        Project.Rootpath = CString::FromUtf8(Root());
    }

    std::string Root() const { return Dir.Path() + "/root"; }
    std::string State() const { return Dir.Path() + "/state"; }
    std::string ResultPath() const { return State() + "/VUSK_Scanresult_3_Docs.xml"; }

    // A file below the root with the given modification time.
    void File(const std::string& relative, time_t seconds = BaseTime, long nanoseconds = 0) {
        Dir.WriteFile("root/" + relative, "content");
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (Root() + "/" + relative).c_str(), times, 0), 0);
    }
    void Folder(const std::string& relative) {
        std::string path = Root();
        for (size_t start = 0; start <= relative.size();) {
            const size_t end = std::min(relative.find('/', start), relative.size());
            path += "/" + relative.substr(start, end - start);
            ::mkdir(path.c_str(), 0755);
            start = end + 1;
        }
    }

    ScanResult Scan() {
        CProjectScanner scanner(&Log.Dialog, &Project);
        EXPECT_TRUE(scanner.ScanProject());
        ScanResult result = ReadScanResult(ResultPath());
        ExpectHashesFollowTheRule(result);
        return result;
    }

    TempDir Dir;
    CProject Project;
    LogLines Log{Dir.Path()};
};

TEST_F(ScannerTest, EmptyRootGivesTheDigestOfNothing) {
    const ScanResult result = Scan();
    EXPECT_EQ(result.Projectname, "Docs");
    EXPECT_EQ(result.Username, "anna");
    EXPECT_TRUE(result.Folders.empty());
    EXPECT_EQ(result.TotalHash, EmptyDigest);

    const std::string bytes = Dir.ReadFile("state/VUSK_Scanresult_3_Docs.xml");
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // Nothing but the result is left in the state folder.
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

TEST_F(ScannerTest, RootFilesFormFolder1NamedRootFolder) {
    File("b.txt", BaseTime);
    File("a.txt", BaseTime + 60);
    File("Grüße.txt", BaseTime + 120);
    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{"RootFolder"});
    EXPECT_EQ(result.FileNames(0), ByDigest({"a.txt", "b.txt", "Grüße.txt"}));
    for (const auto& file : result.Folders[0].Files) {
        const time_t seconds = file.Name == "b.txt"   ? BaseTime
                               : file.Name == "a.txt" ? BaseTime + 60
                                                      : BaseTime + 120;
        const unsigned long long value = seconds * 10000000ULL + 116444736000000000ULL;
        EXPECT_EQ(file.Low, value & 0xFFFFFFFFu) << file.Name;
        EXPECT_EQ(file.High, value >> 32) << file.Name;
    }
}

TEST_F(ScannerTest, FoldersFollowDigestOrderDepthFirstAndOnlyFoldersWithFilesCount) {
    File("A/x.txt");
    File("B/y.txt");
    File("B/Sub/z.txt");
    Folder("Outer/Only");
    File("Outer/Only/Inner/w.txt");
    Folder("Empty");
    const ScanResult result = Scan();

    std::vector<std::string> expected;  // the root has no files: first subfolder is Folder1
    for (const auto& top : ByDigest({"A", "B", "Outer", "Empty"})) {
        if (top == "A") expected.push_back("A");
        if (top == "B") expected.insert(expected.end(), {"B", "B\\Sub"});
        if (top == "Outer") expected.push_back("Outer\\Only\\Inner");
    }
    EXPECT_EQ(result.FolderNames(), expected);
}

// The same document built and saved through CXML has the very same bytes.
TEST_F(ScannerTest, FileHasTheLayoutOfADocumentSavedByCXML) {
    Project.Username = L"";
    File("a&b <c>.txt");
    File("Sub/Grüße.txt");
    File("Sub/Deeper/x");
    const ScanResult result = Scan();

    const CString root = L"Scanresult";
    CXML xml;
    const std::string copy = Dir.Path() + "/copy.xml";
    ASSERT_TRUE(xml.CreateNewFile(CString::FromUtf8(copy), root));
    xml.InsertNode(2, L"General", root, L"General");
    xml.InsertStringValue(2, L"Projectname", L"Docs", root, L"General");
    xml.InsertStringValue(2, L"Username", L"", root, L"General");
    for (size_t i = 0; i < result.Folders.size(); ++i) {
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
        xml.InsertStringValue(2, L"FolderHash", CString::FromUtf8(result.Folders[i].Hash), root,
                              folder);
    }
    xml.InsertStringValue(1, L"TotalHash", CString::FromUtf8(result.TotalHash), root);
    ASSERT_TRUE(xml.SaveFile());
    EXPECT_EQ(Dir.ReadFile("state/VUSK_Scanresult_3_Docs.xml"), Dir.ReadFile("copy.xml"));
}

TEST_F(ScannerTest, RootFilesComeBeforeSubfolders) {
    File("Z/deep.txt");
    File("top.txt");
    const ScanResult result = Scan();
    EXPECT_EQ(result.FolderNames(), (std::vector<std::string>{"RootFolder", "Z"}));
}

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
    ASSERT_EQ(::truncate((Root() + "/huge.bin").c_str(), 10737418240LL), 0);
    ASSERT_EQ(::truncate((Root() + "/largest.bin").c_str(), 10737418239LL), 0);

    const ScanResult result = Scan();
    std::vector<std::string> folders = result.FolderNames();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"A\\mycache", "RootFolder", "cache2"}));
    EXPECT_EQ(result.FileNames(0), ByDigest({"report~1.docx", "keep.txt", "largest.bin"}));
}

TEST_F(ScannerTest, SubSecondTimesAreDropped) {
    File("early.txt", BaseTime, 100000000);
    File("late.txt", BaseTime, 900000000);
    const ScanResult result = Scan();
    ASSERT_EQ(result.Folders.size(), 1u);
    const auto& files = result.Folders[0].Files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Low, files[1].Low);
    EXPECT_EQ(files[0].High, files[1].High);
    EXPECT_EQ(files[0].Low, (BaseTime * 10000000ULL + 116444736000000000ULL) & 0xFFFFFFFFu);
}

TEST_F(ScannerTest, SymbolicLinksAreNotListed) {
    File("real/file.txt");
    ASSERT_EQ(::symlink("real/file.txt", (Root() + "/filelink").c_str()), 0);
    ASSERT_EQ(::symlink("real", (Root() + "/folderlink").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (Root() + "/dangling").c_str()), 0);
    const ScanResult result = Scan();
    EXPECT_EQ(result.FolderNames(), std::vector<std::string>{"real"});
}

TEST_F(ScannerTest, RescanReplacesTheResultAndNoticesChanges) {
    File("a.txt");
    const std::string first = Scan().TotalHash;
    File("a.txt", BaseTime + 1);
    const ScanResult second = Scan();
    EXPECT_NE(second.TotalHash, first);
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

// The result is the service's own file: owner-only whatever the umask and
// whatever the file it replaces allowed.
TEST_F(ScannerTest, ResultIsOwnerOnlyWhateverTheUmask) {
    File("a.txt");
    Dir.WriteFile("state/VUSK_Scanresult_3_Docs.xml", "old");
    ::chmod(ResultPath().c_str(), 0666);
    for (const mode_t mask : {0000, 0077, 0022}) {
        const mode_t before = ::umask(mask);
        Scan();
        ::umask(before);
        struct stat info {};
        ASSERT_EQ(::stat(ResultPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << mask;
    }
}

TEST_F(ScannerTest, MissingRootIsReportedOnceUntilItIsBack) {
    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_FALSE(scanner.ScanProject());
    Project.Rootpath = CString::FromUtf8(Root());
    EXPECT_TRUE(scanner.ScanProject());
    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    EXPECT_FALSE(scanner.ScanProject());
    const std::string line = "cannot open root folder: Project 'Docs'";
    EXPECT_EQ(Log.Take(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(CFilesystem::GetNumberObjectsInDirectory(CString::FromUtf8(State())), 1u);
}

// The scan hands on the total hash it wrote; a failed scan hands on none,
// not the one of the result it left in place.
TEST_F(ScannerTest, ScanHandsOnTheTotalItWroteAndAFailedOneNone) {
    // md5(md5("RootFolder" "a.txt" "3329032192" "31070023")), by hashlib.
    const std::string total = "7970a34e331714d15c1351b5fcb72ee1";
    File("a.txt");
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_TRUE(scanner.ScannedTotalHash().empty());
    ASSERT_TRUE(scanner.ScanProject());
    EXPECT_EQ(scanner.ScannedTotalHash(), total);
    EXPECT_EQ(ReadScanResult(ResultPath()).TotalHash, total);

    Project.Rootpath = CString::FromUtf8(Dir.Path() + "/gone");
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_TRUE(scanner.ScannedTotalHash().empty());
    EXPECT_EQ(ReadScanResult(ResultPath()).TotalHash, total);
}

TEST_F(ScannerTest, UnwritableStateFolderFailsTheScan) {
    Config.StateFolder = CString::FromUtf8(Dir.Path() + "/no-such-folder");
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_FALSE(scanner.ScanProject());
    EXPECT_EQ(Log.Take(),
              std::vector<std::string>{"cannot create XML result file: Project 'Docs'"});
}

TEST_F(ScannerTest, ProjectNameCannotLeaveTheStateFolder) {
    Project.Projectname = L"../a/b";
    CProjectScanner scanner(&Log.Dialog, &Project);
    EXPECT_EQ(scanner.StateFilePath(L"VUSK_Scanresult_%d_%s.xml").ToUtf8(),
              State() + "/VUSK_Scanresult_3_.._a_b.xml");
    EXPECT_TRUE(scanner.ScanProject());
}

// A listening-less Unix socket bound at Path.
bool MakeSocket(const std::string& Path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (Path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// Runs one scan in a child process that cannot bypass file permissions
// (a root test run drops to the unprivileged "nobody" ids first) and
// returns its result followed by the lines it logged.
std::vector<std::string> ScanWithoutPrivileges(CProject& project, const std::string& folder) {
    int channel[2];
    if (::pipe(channel) != 0) return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            const bool told = ::write(channel[1], "skip\n", 5) == 5;
            ::_exit(told ? 0 : 2);
        }
        std::string report;
        {
            LogLines log(folder);
            CProjectScanner scanner(&log.Dialog, &project);
            report = scanner.ScanProject() ? "true\n" : "false\n";
            for (const auto& line : log.Take()) report += line + "\n";
        }
        const bool written = ::write(channel[1], report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(report.substr(start, end - start));
    return lines;
}

TEST_F(ScannerTest, WhatExistsButCannotBeReadFailsTheScan) {
    // The unprivileged child must reach the tree and write the result.
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(State().c_str(), 0777);
    File("Public/open.txt");
    File("Private/hidden.txt");
    File("secret.txt");
    File("~lock.txt");
    struct Case {
        const char* Locked;  // made unreadable for this case
        bool Success;
        std::string Named;  // the path the Error line names
    };
    const std::vector<Case> cases = {
        {"Private", false, Root() + "/Private"},
        {"secret.txt", false, Root() + "/secret.txt"},
        {"~lock.txt", true, ""},  // would not be listed anyway
    };
    for (const auto& c : cases) {
        const std::string locked = Root() + "/" + c.Locked;
        ::chmod(locked.c_str(), 0);
        const std::vector<std::string> report = ScanWithoutPrivileges(Project, Dir.Path());
        ::chmod(locked.c_str(), 0755);
        ASSERT_FALSE(report.empty()) << c.Locked;
        if (report[0] == "skip") GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(report[0], c.Success ? "true" : "false") << c.Locked;
        if (c.Success) {
            EXPECT_EQ(report.size(), 1u) << c.Locked;
            continue;
        }
        ASSERT_EQ(report.size(), 2u) << c.Locked;
        EXPECT_EQ(report[1], "Scan failed, Project 'Docs': '" + c.Named + "' (Permission denied)");
    }
}

// A POSIX access ACL as the kernel stores it: owner, one named user, group,
// mask and others, each with its permission bits (4 = read).
std::string AccessAcl(unsigned Owner, uid_t User, unsigned UserBits, unsigned Group,
                      unsigned Mask, unsigned Other) {
    std::string acl;
    auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // version
    const std::uint32_t all = 0xFFFFFFFFu;
    const std::uint32_t entries[][3] = {{0x01, Owner, all}, {0x02, UserBits, User},
                                        {0x04, Group, all}, {0x10, Mask, all}, {0x20, Other, all}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return acl;
}

// What is listed of an entry that is not a plain readable file, by a root
// scan and by an unprivileged one: pipes, sockets, devices and links are
// left out without a word; a regular file is listed when the scanning user
// may read it, whatever grants that (the owner's bits, the others' bits,
// an ACL entry, root's privilege), and fails the scan, named, when not.
TEST_F(ScannerTest, WhoMayReadAnEntryDecidesWhatIsListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another owner, a device";
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(State().c_str(), 0777);
    File("plain.txt");
    const std::string tricky = Root() + "/tricky";
    const uid_t nobody = 65534;
    auto file = [&](mode_t mode, uid_t owner, std::string acl = "") {
        return [=] {
            Dir.WriteFile("root/tricky", "secret");
            return ::chown(tricky.c_str(), owner, owner) == 0 &&
                   ::chmod(tricky.c_str(), mode) == 0 &&
                   (acl.empty() || ::setxattr(tricky.c_str(), "system.posix_acl_access",
                                              acl.data(), acl.size(), 0) == 0);
        };
    };
    enum Outcome { Listed, LeftOut, Fails };
    struct Case {
        const char* What;
        std::function<bool()> Make;
        Outcome AsRoot;
        Outcome AsNobody;
    };
    const std::vector<Case> cases = {
        {"root's, mode 000", file(0000, 0), Listed, Fails},
        {"root's, mode 600", file(0600, 0), Listed, Fails},
        {"root's, others may read", file(0604, 0), Listed, Listed},
        {"nobody's, mode 400", file(0400, nobody), Listed, Listed},
        {"nobody's, mode 200", file(0200, nobody), Listed, Fails},
        {"nobody's, mode 044", file(0044, nobody), Listed, Fails},  // owners get owners' bits
        {"an ACL denies nobody", file(0644, 0, AccessAcl(6, nobody, 0, 4, 4, 4)), Listed, Fails},
        {"an ACL grants nobody", file(0600, 0, AccessAcl(6, nobody, 4, 0, 4, 0)), Listed, Listed},
        {"a pipe", [&] { return ::mkfifo(tricky.c_str(), 0644) == 0; }, LeftOut, LeftOut},
        {"a device", [&] { return ::mknod(tricky.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         LeftOut, LeftOut},
        {"a socket", [&] { return MakeSocket(tricky); }, LeftOut, LeftOut},
        {"a link to a file", [&] { return ::symlink("plain.txt", tricky.c_str()) == 0; }, LeftOut,
         LeftOut},
    };
    auto listed = [&] {
        const std::vector<std::string> names = ReadScanResult(ResultPath()).FileNames(0);
        return std::find(names.begin(), names.end(), "tricky") != names.end() ? Listed : LeftOut;
    };
    for (const auto& c : cases) {
        ::unlink(tricky.c_str());
        if (!c.Make()) {
            ADD_FAILURE() << c.What << ": cannot be made here (" << std::strerror(errno) << ")";
            continue;
        }
        ::unlink(ResultPath().c_str());
        CProjectScanner scanner(nullptr, &Project);
        EXPECT_EQ(scanner.ScanProject() ? listed() : Fails, c.AsRoot) << c.What;

        ::unlink(ResultPath().c_str());
        const std::vector<std::string> report = ScanWithoutPrivileges(Project, Dir.Path());
        ASSERT_FALSE(report.empty()) << c.What;
        const Outcome asNobody = report[0] == "true" ? listed() : Fails;
        EXPECT_EQ(asNobody, c.AsNobody) << c.What;
        if (asNobody != Fails) continue;
        const std::string line = "Scan failed, Project 'Docs': '" + tricky + "' (Permission denied)";
        EXPECT_EQ(report, (std::vector<std::string>{"false", line})) << c.What;
    }
}

// The walk keeps its way on a stack of its own: a tree far deeper than any
// thread stack would take by recursion, whose paths are far beyond
// PATH_MAX, scans like any other.
TEST_F(ScannerTest, TwentyThousandLevelsAreScanned) {
    const DeepTree tree(Root(), 20000, "bottom.txt", BaseTime);
    ASSERT_TRUE(tree.Ok());
    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{tree.Foldername()});
    ASSERT_EQ(result.FileNames(0), std::vector<std::string>{"bottom.txt"});
    const unsigned long long time = BaseTime * 10000000ULL + 116444736000000000ULL;
    const std::string folderHash = Md5(tree.HashedFoldername() + "bottom.txt" +
                                       std::to_string(time & 0xFFFFFFFFu) +
                                       std::to_string(time >> 32));
    EXPECT_EQ(result.Folders[0].Hash, folderHash);
    EXPECT_EQ(result.TotalHash, Md5(folderHash));
    EXPECT_TRUE(Log.Take().empty());
}

// Whether a strict XML 1.0 parser (Python's) accepts the file.
bool WellFormed(const std::string& path) {
    const std::string command =
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// A name the file cannot carry, or one whose backslash the other side would
// read as a folder, is left out with one Warning line naming its bytes; the
// file stays well-formed and the scan succeeds.
TEST_F(ScannerTest, NamesTheFileCannotCarryAreLeftOutWithAWarningEach) {
    File("ok.txt");
    File("caf\xC3\xA9.txt");  // U+00E9, just above the C1 range
    struct Case {
        std::string Name;     // created below the root
        std::string Escaped;  // as the Warning names it
    };
    const std::vector<Case> cases = {
        {"bell\x07.txt", "bell\\x07.txt"},
        {"cr\r.txt", "cr\\x0d.txt"},
        {"P\xFF-private", "P\\xff-private"},
        {"nonchar\xEF\xBF\xBE.txt", "nonchar\xEF\xBF\xBE.txt"},  // U+FFFE
        {"esc\x1b[2J/inside.txt", "esc\\x1b[2J"},                // a folder, left out whole
        {"bad\xFE/inside.txt", "bad\\xfe"},
        {"tab\tname.txt", "tab\\x09name.txt"},
        {"nl\nname.txt", "nl\\x0aname.txt"},
        {"del\x7F.txt", "del\\x7f.txt"},
        {"c1\xC2\x85.txt", "c1\\xc2\\x85.txt"},                 // U+0085
        {"back\\slash.txt", "back\\slash.txt"},
        {"Sub\\folder/inside.txt", "Sub\\folder"},
    };
    for (const auto& c : cases) File(c.Name);
    File("~\xFF.tmp");  // starts with "~": left out by rule, without a word

    const ScanResult result = Scan();
    ASSERT_EQ(result.FolderNames(), std::vector<std::string>{"RootFolder"});
    EXPECT_EQ(result.FileNames(0), ByDigest({"ok.txt", "caf\xC3\xA9.txt"}));
    EXPECT_TRUE(WellFormed(ResultPath()));

    std::vector<std::string> lines = Log.Take();
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back("Project 'Docs': name left out of the scan, it is not UTF-8 or holds a "
                           "backslash or a control character: '" + Root() + "/" + c.Escaped + "'");
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A server folder counts as filtered when one of its components equals a
// filter, the rule the scan leaves folders out by: a filtered folder's
// subfolders too ("cache\x"), never a folder that merely contains the
// filter's text ("mycache").
TEST(ProjectScannerFilters, FolderRuleOfTheServerResult) {
    CProject project;
    project.NumberFolderFilters = 1;
    project.FolderFilters[0] = L"cache";
    CProjectScanner scanner(nullptr, &project);
    const std::vector<std::pair<const wchar_t*, bool>> cases = {
        {L"cache", true},         {L"A\\cache", true},    {L"A\\cache\\B", true},
        {L"cache\\x", true},     {L"cachex", false},       {L"A\\mycache", false},
        {L"cache2\\B", false},   {L"A\\cache2\\B", false}, {L"A\\B", false},
        {L"Cache", false},        {L"A\\cach", false},
    };
    for (const auto& [name, filtered] : cases)
        EXPECT_EQ(scanner.CheckFolderFiltered(name), filtered) << CString(name).ToUtf8();
}

TEST(ProjectScannerFilters, FileFilterMatchesAnywhereInTheName) {
    CProject project;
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
