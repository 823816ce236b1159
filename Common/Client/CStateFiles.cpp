/*
 * Builds the paths of a project's scans and baselines and turns a scan into a baseline. The
 * constructor makes the name fit for a file once, Path picks a pattern and PathOf fills it in. The
 * static functions work on finished paths and need no object.
 */
#include "Common/Client/CStateFiles.h"

#include <algorithm>
#include <string>

#include "Common/Client/CScanResultWriter.h"
#include "Common_Linux/CFileNeu.h"

namespace {

// Each pattern takes the number first and the name second, the order in which PathOf passes them.
const wchar_t* NameFormat(CStateFiles::File Which) {
    switch (Which) {
        case CStateFiles::File::ClientScan:
            return L"VUSK_Scanresult_%d_%s.xml";
        case CStateFiles::File::ServerScan:
            return L"VUSK_Server_%d_%s.xml";
        case CStateFiles::File::ClientBaseline:
            return L"VUSK_Scanresult_%d_%s.xml.old";
        case CStateFiles::File::ServerBaseline:
            break;
    }
    return L"VUSK_Server_%d_%s.xml.old";
}

}  // namespace

CStateFiles::CStateFiles(const CString& StateFolder, unsigned int ProjectIndex,
                         const CString& Projectname)
    : Folder(StateFolder), Index(ProjectIndex) {
    std::wstring name = Projectname.toString();
    // Project 3 named a/b gets the client scan VUSK_Scanresult_3_a_b.xml; the number keeps it
    // apart from another project named a_b.
    std::replace(name.begin(), name.end(), L'/', L'_');
    std::replace(name.begin(), name.end(), L'\\', L'_');
    Name = CString(name.c_str());
}

CString CStateFiles::Path(File Which) const { return PathOf(NameFormat(Which)); }

CString CStateFiles::PathOf(const wchar_t* Format) const {
    CString file;
    file.Format(Format, Index, Name.toWChar());
    CString path = Folder;
    path += L"/";
    path += file;
    return path;
}

bool CStateFiles::CopyToBaseline(const CString& Scan, const CString& Baseline) {
    return CFileNeu().CopyOwnFile(Scan, Baseline, CScanResultWriter::DefaultFileMode);
}

bool CStateFiles::RenewBaseline(const CString& Scan, const CString& Baseline) {
    CFileNeu file;
    // A baseline that outlived its scan would make later comparisons rest on an outdated state.
    if (file.Existiert(Scan)) return CopyToBaseline(Scan, Baseline);
    return file.Remove(Baseline);
}
