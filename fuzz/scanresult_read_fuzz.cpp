// Feeds arbitrary bytes as a scan-result file to the reading the
// synchronisation decisions rely on: the file is loaded through CXML and
// walked as they walk it (General, Folder1..n with Foldername, File1..m
// with Filename, TimeLow, TimeHigh and Size, FolderHash, FolderWrite,
// TotalHash), every folder name put to the server-side folder filter rule.
// Nothing may crash or read beyond the document; the walk stops at the
// first missing number, so it never runs longer than the file is big.
#include <clocale>
#include <cstddef>
#include <cstdint>

#include "Common/Client/CProjectScanner.h"
#include "Common/XML/CXML.h"
#include "Linux/Client/CProject.h"
#include "fuzz/FuzzInputFile.h"

namespace {

const CString Root = L"Scanresult";
const FuzzInputFile ResultFile("scanresult-fuzz", "VUSK_Server_1_Docs.xml");

CString Numbered(const wchar_t* Format, int Number) {
    CString name;
    name.Format(Format, Number);
    return name;
}

CProject& FilteringProject() {
    static CProject* project = [] {
        auto* p = new CProject;
        p->NumberFolderFilters = 2;
        p->FolderFilters[0] = L"cache";
        p->FolderFilters[1] = L"\\";
        p->NumberFileFilters = 1;
        p->FileFilters[0] = L".tmp";
        return p;
    }();
    return *project;
}

void WalkFiles(CXML& Result, const CString& Folder, CProjectScanner& Rules) {
    for (int j = 1; Result.GetNode(3, Root, Folder, Numbered(L"File%d", j)); ++j) {
        const CString file = Numbered(L"File%d", j);
        const CString name = Result.GetStringValue(3, L"Filename", Root, Folder, file);
        Rules.CheckFileFiltered(name);
        Result.GetStringValue(3, L"TimeLow", Root, Folder, file).ToUtf8();
        Result.GetStringValue(3, L"TimeHigh", Root, Folder, file).ToUtf8();
        Result.GetIntValue(3, L"Size", -1, Root, Folder, file);
        Result.IsValueExact(3, L"Filename", Root, Folder, file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    CXML result;
    if (!result.LoadFile(CString::FromUtf8(ResultFile.Write(Data, Size)))) return 0;
    CProjectScanner rules(nullptr, &FilteringProject());
    result.GetStringValue(2, L"Projectname", Root, L"General");
    result.GetStringValue(2, L"Username", Root, L"General");
    for (int i = 1; result.GetNode(2, Root, Numbered(L"Folder%d", i)); ++i) {
        const CString folder = Numbered(L"Folder%d", i);
        rules.CheckFolderFiltered(result.GetStringValue(2, L"Foldername", Root, folder));
        WalkFiles(result, folder, rules);
        result.GetStringValue(2, L"FolderHash", Root, folder);
        result.GetBoolValue(2, L"FolderWrite", true, Root, folder);
    }
    result.GetStringValue(1, L"TotalHash", Root);
    return 0;
}
