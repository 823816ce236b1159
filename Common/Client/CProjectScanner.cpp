#include "Common/Client/CProjectScanner.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CStringArray.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common_Linux/CEscapedText.h"
#include "Common_Linux/CFileNeu.h"

namespace {

const char* const RootFolderName = "RootFolder";

std::string SlashForm(std::string Text) {
    std::replace(Text.begin(), Text.end(), '\\', '/');
    return Text;
}

// Whether a name can travel as one component of a scan result: no
// backslash (the scan result's separator) and no control character (C0,
// DEL, C1), which no side could show or name safely. The bytes are UTF-8
// already, so a C1 character is the pair C2 80..9F.
bool CanCarry(const std::string& Name) {
    for (std::size_t i = 0; i < Name.size(); ++i) {
        const auto c = static_cast<unsigned char>(Name[i]);
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < Name.size()) {
            const auto next = static_cast<unsigned char>(Name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// A time half as the scan result writes it: unsigned decimal ("%lu").
std::string_view TimeText(std::uint32_t Value, char (&Text)[16]) {
    const char* end = std::to_chars(Text, Text + sizeof Text, Value).ptr;
    return std::string_view(Text, static_cast<std::size_t>(end - Text));
}

}  // namespace

CProjectScanner::CProjectScanner(CMainDialog* MainDlg, CProject* Project,
                                 CClientEnvironment& Environment)
    : pProject(Project), pMainDlg(MainDlg), Env(Environment) {}

CString CProjectScanner::StateFilePath(const wchar_t* Format) const {
    return StateFiles().PathOf(Format);
}

CStateFiles CProjectScanner::StateFiles() const {
    return CStateFiles(Env.StateFolder(), pProject->ProjectIndex, pProject->Projectname);
}

CString CProjectScanner::StateFile(CStateFiles::File Which) const {
    return StateFiles().Path(Which);
}

bool CProjectScanner::ScanProject() {
    ScannedTotal.clear();
    CString root = pProject->Rootpath;
    root.Replace(L"\\", L"/");
    Walk.Rootpath = root.ToUtf8();
    while (Walk.Rootpath.size() > 1 && Walk.Rootpath.back() == '/') Walk.Rootpath.pop_back();

    CFileNeu probe;
    if (!probe.PfadExistiert(root)) {
        if (!RaisedErrorRootfolder) PostProjectError(Language.Server_Scanner_CannotOpenRoot);
        RaisedErrorRootfolder = true;
        return false;
    }
    RaisedErrorRootfolder = false;
    const std::string path = StateFile(CStateFiles::File::ClientScan).ToUtf8();
    if (!ScanResultXML.Begin(path, pProject->Projectname.ToUtf8(), pProject->Username.ToUtf8())) {
        PostProjectError(Language.Server_Scanner_CannotCreateXML);
        return false;
    }
    Walk.FirstFileFound = false;
    if (!ScanFolders()) {
        ScanResultXML.Abandon();  // the previous result stays in place
        return false;
    }
    const std::string total = Digest(Walk.TotalHashRaw);
    if (ScanResultXML.Finish(total)) {
        ScannedTotal = total;
        return true;
    }
    // A result that did not reach the disc must not count as a scan.
    PostProjectError(Language.Server_Scanner_CannotCreateXML);
    return false;
}

// One folder on the way from the root down to the open folder: what is
// left to visit below it.
struct CProjectScanner::CFolderFrame {
    CStringArray Subfolders;          // in digest order
    unsigned int Next = 0;            // the next of them to visit
    std::size_t RelativeLength = 0;   // of Walk.Relative before the folder's own name
    CFilesystem::CFolderId Id;
};

bool CProjectScanner::ScanFolders() {
    Walk.Folderindex = 1;
    Walk.Fileindex = 1;
    Walk.FolderHashRaw.clear();
    Walk.TotalHashRaw.clear();
    Walk.Relative.clear();
    Walk.FolderHashName = RootFolderName;
    Walk.FolderOpen = false;
    Filters = ProjectFilters();

    CFilesystem folder;
    if (!folder.StartSearch(CString::FromUtf8(Walk.Rootpath + "/*.*")) && folder.GetLastError() != 0)
        return FailUnreadable(Walk.Rootpath, folder.GetLastError());
    CFolderWay way;
    if (!VisitFolder(folder, way, 0) || !WalkDown(folder, way)) return false;
    CloseFolder();
    return true;
}

// Depth first: every folder is listed (its files scanned) when the walk
// enters it; Way holds the subfolders still to visit on every level above.
bool CProjectScanner::WalkDown(CFilesystem& Folder, CFolderWay& Way) {
    while (!Way.empty()) {
        CFolderFrame& top = Way.back();
        if (top.Next < top.Subfolders.GetCount()) {
            const std::string& name = top.Subfolders.GetUtf8At(top.Next++);
            if (!Folder.EnterSubfolder(name)) {
                const int error = Folder.GetLastError();
                if (CFilesystem::IsVanished(error)) continue;
                return FailUnreadable(Folder.GetPath() + "/" + name, error);
            }
            const std::size_t length = Walk.Relative.size();
            if (!Walk.Relative.empty()) Walk.Relative += '\\';
            Walk.Relative += name;
            if (!VisitFolder(Folder, Way, length)) return false;
            continue;
        }
        Walk.Relative.resize(top.RelativeLength);
        Way.pop_back();
        if (Way.empty()) break;
        const CFilesystem::CFolderId* above = Way.size() >= 2 ? &Way[Way.size() - 2].Id : nullptr;
        if (!Folder.LeaveSubfolder(above)) {
            if (Folder.GetLastError() == ESTALE)
                return FailScan(Folder.GetPath(), L"moved while the scan ran");
            return FailUnreadable(Folder.GetPath(), Folder.GetLastError());
        }
    }
    return true;
}

// Folder has just been opened; its files are scanned and its subfolders
// become the next frame of the way.
bool CProjectScanner::VisitFolder(CFilesystem& Folder, CFolderWay& Way,
                                  std::size_t RelativeLength) {
    Way.emplace_back();
    CFolderFrame& frame = Way.back();
    frame.RelativeLength = RelativeLength;
    frame.Id = Folder.GetFolderId();
    CStringArray files;
    if (!ListFolder(Folder, files, frame.Subfolders)) return false;
    frame.Subfolders.SortAscendingMD5();
    return ScanFiles(Folder, files);
}

// Collects the names of the folder's subfolders and of the files that the
// rules leave in. Left out by rule before anything is asked of the file
// system, so an unreadable entry that would not be listed anyway fails
// nothing.
bool CProjectScanner::ListFolder(CFilesystem& Folder, CStringArray& Files,
                                 CStringArray& Subfolders) {
    for (bool more = Folder.HasEntry(); more; more = Folder.GetNextObject()) {
        const bool isFolder = Folder.IsSubDirectory();
        if (!isFolder && !Folder.IsFile()) continue;
        const std::string& name = Folder.GetCurrentBytes();
        if (isFolder ? Filters.IsFolderFilterName(name) : Filters.IsFileLeftOutByRule(name))
            continue;
        if (!Folder.IsNameText() || !CanCarry(name) || !CScanResultWriter::CanHold(name)) {
            WarnLeftOut(Folder.GetPath() + "/" + name);
            continue;
        }
        (isFolder ? Subfolders : Files).AddUtf8(name);
    }
    if (Folder.GetLastError() != 0) return FailUnreadable(Folder.GetPath(), Folder.GetLastError());
    return true;
}

bool CProjectScanner::ScanFiles(CFilesystem& Folder, CStringArray& Files) {
    Files.SortAscendingMD5();
    bool started = false;
    for (unsigned int i = 0; i < Files.GetCount(); ++i) {
        const std::string& name = Files.GetUtf8At(i);
        _WIN32_FIND_DATA data;
        if (!Folder.GetReadableFiledataAt(name, data)) {
            if (CFilesystem::IsVanished(Folder.GetLastError())) continue;
            return FailUnreadable(Folder.GetPath() + "/" + name, Folder.GetLastError());
        }
        if (data.Size() > MaxFileSize) continue;
        if (!started) StartFolderOfFiles();
        started = true;
        ProcessFile(name, data);
    }
    return true;
}

// The first listed file of a folder: the folder before it is closed and
// this one gets the next Folder element (the first one is always Folder1).
void CProjectScanner::StartFolderOfFiles() {
    CloseFolder();
    if (Walk.FirstFileFound) ++Walk.Folderindex;
    Walk.FirstFileFound = true;
    Walk.Fileindex = 1;
    Walk.FolderHashName = Walk.Relative.empty() ? RootFolderName : SlashForm(Walk.Relative);
    ScanResultXML.BeginFolder(Walk.Folderindex, Walk.Relative.empty() ? RootFolderName : Walk.Relative);
    Walk.FolderOpen = true;
}

void CProjectScanner::ProcessFile(const std::string& Filename, const _WIN32_FIND_DATA& FileData) {
    char low[16];
    char high[16];
    const std::string_view lowText = TimeText(FileData.ftLastWriteTime.dwLowDateTime, low);
    const std::string_view highText = TimeText(FileData.ftLastWriteTime.dwHighDateTime, high);
    ScanResultXML.AddFile(Walk.Fileindex, Filename, lowText, highText);

    const auto start = static_cast<std::ptrdiff_t>(Walk.FolderHashRaw.size());
    Walk.FolderHashRaw += Walk.FolderHashName;
    Walk.FolderHashRaw += Filename;
    std::replace(Walk.FolderHashRaw.begin() + start, Walk.FolderHashRaw.end(), '\\', '/');
    Walk.FolderHashRaw += lowText;
    Walk.FolderHashRaw += highText;
    ++Walk.Fileindex;
}

// Ends the folder whose files were listed last: its hash goes after its
// files and into the text of the total hash.
void CProjectScanner::CloseFolder() {
    if (Walk.FolderOpen) {
        const std::string hash = Digest(Walk.FolderHashRaw);
        ScanResultXML.EndFolder(hash);
        Walk.TotalHashRaw += hash;
    }
    Walk.FolderHashRaw.clear();
    Walk.FolderOpen = false;
}

// The hashed texts are kept in their UTF-8 form, so they are digested as
// they stand.
std::string CProjectScanner::Digest(const std::string& Utf8Text) {
    MD5.Init();
    MD5.Update(reinterpret_cast<const unsigned char*>(Utf8Text.data()),
               static_cast<unsigned int>(Utf8Text.size()));
    MD5.Final();
    return MD5.GenerateResult().ToUtf8();
}

CProjectFilters CProjectScanner::ProjectFilters() const {
    CProjectFilters filters;
    for (int i = 0; i < pProject->NumberFolderFilters; ++i)
        filters.Folders.push_back(pProject->FolderFilters[i].ToUtf8());
    for (int i = 0; i < pProject->NumberFileFilters; ++i)
        filters.Files.push_back(pProject->FileFilters[i].ToUtf8());
    return filters;
}

bool CProjectScanner::CheckFolderFiltered(const CString& Foldername) const {
    return ProjectFilters().FolderFiltered(Foldername.ToUtf8());
}

bool CProjectScanner::CheckFileFiltered(const CString& Filename) const {
    return ProjectFilters().FileFiltered(Filename.ToUtf8());
}

// Something that exists could not be read. Leaving it out would make its
// files look deleted, so the scan fails instead.
bool CProjectScanner::FailUnreadable(const std::string& Path, int Error) {
    char reason[256];
    return FailScan(Path, CString::FromUtf8(strerror_r(Error, reason, sizeof reason)));
}

bool CProjectScanner::FailScan(const std::string& Path, const CString& Reason) {
    CString text;
    text.Format(L"%s, %s '%s': '%s' (%s)", Language.Common_ScanFailed.toWChar(),
                Language.Common_Project.toWChar(), pProject->Projectname.toWChar(),
                CString::FromUtf8(Path).toWChar(), Reason.toWChar());
    PostLog(text, LoglevelError);
    return false;
}

// A name that no scan result can carry, or that would name another path on
// the other side: it could never be synchronised, and the Warning says so
// instead of leaving it out without a word. Path is named with its bytes
// escaped.
void CProjectScanner::WarnLeftOut(const std::string& Path) {
    CString text;
    text.Format(L"%s '%s': %s: '%s'", Language.Common_Project.toWChar(),
                pProject->Projectname.toWChar(),
                L"name left out of the scan, it is not UTF-8 or holds a backslash or a control "
                L"character",
                CString::FromUtf8(CEscapedText::Escape(Path)).toWChar());
    PostLog(text, LoglevelWarning);
}

// "<What>: Project '<name>'".
void CProjectScanner::PostProjectError(const CString& What) {
    CString text;
    text.Format(L"%s: %s '%s'", What.toWChar(), Language.Common_Project.toWChar(),
                pProject->Projectname.toWChar());
    PostLog(text, LoglevelError);
}

void CProjectScanner::PostLog(const CString& Text, int Level) {
    PostLogMessage(QueueOf(pMainDlg), Text, Level);
}
