#include "Common/Client/CProjectScanner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CStringArray.h"
#include "Common_Linux/CFileNeu.h"
#include "Linux/Client/CConfig.h"

namespace {

const char* const RootFolderName = "RootFolder";

std::string SlashForm(std::string Text) {
    std::replace(Text.begin(), Text.end(), '\\', '/');
    return Text;
}

// A time half as the scan result writes it ("%lu").
void TimeText(std::uint32_t Value, char (&Text)[16]) {
    std::snprintf(Text, sizeof Text, "%lu", static_cast<unsigned long>(Value));
}

}  // namespace

CProjectScanner::CProjectScanner(CMainDialog* MainDlg, CProject* Project)
    : pProject(Project), pMainDlg(MainDlg) {}

CString CProjectScanner::StateFilePath(const wchar_t* Format) const {
    std::wstring name = pProject->Projectname.toString();
    std::replace(name.begin(), name.end(), L'/', L'_');
    std::replace(name.begin(), name.end(), L'\\', L'_');
    CString file;
    file.Format(Format, pProject->ProjectIndex, name.c_str());
    CString path = Config.StateFolder;
    path += L"/";
    path += file;
    return path;
}

bool CProjectScanner::ScanProject() {
    CString root = pProject->Rootpath;
    root.Replace(L"\\", L"/");
    Rootpath = root.ToUtf8();
    while (Rootpath.size() > 1 && Rootpath.back() == '/') Rootpath.pop_back();

    CFileNeu probe;
    if (!probe.PfadExistiert(root)) {
        if (!RaisedErrorRootfolder) PostProjectError(Language.Server_Scanner_CannotOpenRoot);
        RaisedErrorRootfolder = true;
        return false;
    }
    RaisedErrorRootfolder = false;
    const std::string path = StateFilePath(L"VUSK_Scanresult_%d_%s.xml").ToUtf8();
    if (!ScanResultXML.Begin(path, pProject->Projectname.ToUtf8(), pProject->Username.ToUtf8())) {
        PostProjectError(Language.Server_Scanner_CannotCreateXML);
        return false;
    }
    FirstFileFound = false;
    if (!ScanFolders()) {
        ScanResultXML.Abandon();  // the previous result stays in place
        return false;
    }
    if (ScanResultXML.Finish(Digest(TotalHashRaw))) return true;
    // A result that did not reach the disc must not count as a scan.
    PostProjectError(Language.Server_Scanner_CannotCreateXML);
    return false;
}

bool CProjectScanner::ScanFolders() {
    Folderindex = 1;
    Fileindex = 1;
    FolderHashRaw.clear();
    TotalHashRaw.clear();
    LastFoldername.Empty();
    FolderHashName = RootFolderName;
    FolderOpen = false;
    ReadsEverything = CFilesystem::MayReadEverything();

    CFilesystem root;
    if (root.StartSearch(CString::FromUtf8(Rootpath + "/*.*"))) {
        if (!ScanFolder(root, CString())) return false;
    } else if (root.GetLastError() != 0) {
        return FailUnreadable(Rootpath, root.GetLastError());
    }
    CloseFolder();
    return true;
}

// Folder is open on its first entry; Foldername is its path relative to
// the root, with backslashes.
bool CProjectScanner::ScanFolder(CFilesystem& Folder, const CString& Foldername) {
    CStringArray files;
    CStringArray subfolders;
    do {
        if (Folder.IsSubDirectory()) {
            subfolders.Add(Folder.GetCurrentName());
        } else if (Folder.IsFile()) {
            files.Add(Folder.GetCurrentName());
        }
    } while (Folder.GetNextObject());
    if (Folder.GetLastError() != 0) return FailUnreadable(Folder.GetPath(), Folder.GetLastError());
    return ScanFiles(Folder, Foldername, files) && ScanSubfolders(Folder, Foldername, subfolders);
}

bool CProjectScanner::ScanFiles(CFilesystem& Folder, const CString& Foldername,
                                CStringArray& Files) {
    Fileindex = 1;
    Files.SortAscendingMD5();
    for (unsigned int i = 0; i < Files.GetCount(); ++i) {
        const CString& name = Files.GetAt(i);
        // Left out by rule before anything is asked of the file system, so
        // an unreadable file that would not be listed anyway fails nothing.
        if (CheckFileFiltered(name) || name.Left(1) == L"~") continue;
        const std::string bytes = name.ToUtf8();
        _WIN32_FIND_DATA data;
        if (!Folder.GetFiledataAt(bytes, data) ||
            (!ReadsEverything && !Folder.IsReadableAt(bytes))) {
            if (CFilesystem::IsVanished(Folder.GetLastError())) continue;
            return FailUnreadable(Folder.GetPath() + "/" + bytes, Folder.GetLastError());
        }
        if (data.Size() > MaxFileSize) continue;
        ProcessFile(Foldername, bytes, data);
    }
    return true;
}

bool CProjectScanner::ScanSubfolders(CFilesystem& Folder, const CString& Foldername,
                                     CStringArray& Subfolders) {
    Subfolders.SortAscendingMD5();
    for (unsigned int i = 0; i < Subfolders.GetCount(); ++i) {
        const CString& name = Subfolders.GetAt(i);
        CString path = Foldername;
        if (!path.IsEmpty()) path += L"\\";
        path += name;
        if (!ProcessDirectory(Folder, name, path)) return false;
    }
    return true;
}

bool CProjectScanner::ProcessDirectory(CFilesystem& Parent, const CString& FolderWOPath,
                                       const CString& Foldername) {
    if (IsFolderFilterName(FolderWOPath)) return true;
    CFilesystem folder;
    if (folder.StartSearch(Parent, FolderWOPath)) return ScanFolder(folder, Foldername);
    const int error = folder.GetLastError();
    if (error == 0 || CFilesystem::IsVanished(error)) return true;  // empty or gone
    return FailUnreadable(folder.GetPath(), error);
}

void CProjectScanner::ProcessFile(const CString& Foldername, const std::string& Filename,
                                  const _WIN32_FIND_DATA& FileData) {
    if (Foldername != LastFoldername) {
        CloseFolder();
        if (FirstFileFound) ++Folderindex;
        LastFoldername = Foldername;
        FolderHashName = SlashForm(Foldername.ToUtf8());
    }
    FirstFileFound = true;
    if (!FolderOpen) {
        ScanResultXML.BeginFolder(Folderindex,
                                  Foldername.IsEmpty() ? RootFolderName : Foldername.ToUtf8());
        FolderOpen = true;
    }
    char low[16];
    char high[16];
    TimeText(FileData.ftLastWriteTime.dwLowDateTime, low);
    TimeText(FileData.ftLastWriteTime.dwHighDateTime, high);
    ScanResultXML.AddFile(Fileindex, Filename, low, high);

    const auto start = static_cast<std::ptrdiff_t>(FolderHashRaw.size());
    FolderHashRaw += FolderHashName;
    FolderHashRaw += Filename;
    std::replace(FolderHashRaw.begin() + start, FolderHashRaw.end(), '\\', '/');
    FolderHashRaw += low;
    FolderHashRaw += high;
    ++Fileindex;
}

// Ends the folder whose files were listed last: its hash goes after its
// files and into the text of the total hash.
void CProjectScanner::CloseFolder() {
    if (FolderOpen) {
        const std::string hash = Digest(FolderHashRaw);
        ScanResultXML.EndFolder(hash);
        TotalHashRaw += hash;
    }
    FolderHashRaw.clear();
    FolderOpen = false;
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

bool CProjectScanner::IsFolderFilterName(const CString& FolderWOPath) const {
    for (int i = 0; i < pProject->NumberFolderFilters; ++i) {
        if (FolderWOPath == pProject->FolderFilters[i]) return true;
    }
    return false;
}

bool CProjectScanner::CheckFolderFiltered(const CString& Foldername) const {
    const int length = Foldername.GetLength();
    for (int i = 0; i < pProject->NumberFolderFilters; ++i) {
        const CString& filter = pProject->FolderFilters[i];
        if (filter.IsEmpty()) continue;
        const int found = Foldername.Find(filter);
        if (found < 0) continue;
        const int end = found + filter.GetLength();  // one past the occurrence
        if (end == length || end == length - 1) return true;
        CString component = L"\\";
        component += filter;
        component += L"\\";
        if (Foldername.Find(component) >= 0) return true;
    }
    return false;
}

bool CProjectScanner::CheckFileFiltered(const CString& Filename) const {
    for (int i = 0; i < pProject->NumberFileFilters; ++i) {
        const CString& filter = pProject->FileFilters[i];
        if (!filter.IsEmpty() && Filename.Find(filter) >= 0) return true;
    }
    return false;
}

// Something that exists could not be read. Leaving it out would make its
// files look deleted, so the scan fails instead.
bool CProjectScanner::FailUnreadable(const std::string& Path, int Error) {
    char reason[256];
    const char* message = strerror_r(Error, reason, sizeof reason);
    CString text;
    text.Format(L"%s, %s '%s': '%s' (%s)", Language.Common_ScanFailed.toWChar(),
                Language.Common_Project.toWChar(), pProject->Projectname.toWChar(),
                CString::FromUtf8(Path).toWChar(), CString::FromUtf8(message).toWChar());
    PostLog(text, LoglevelError);
    return false;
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
