// The local file of an upload: opened from the project root one component
// at a time (CProjectFile), accepted only as the regular file the transfer
// was prepared for, then hashed and packed in one read (CUploadPacker) into
// the private temporary folder.
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "Common/CLanguage.h"
#include "Common/CSecureRandom.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CUploadExchange.h"
#include "Common/Client/CProjectFile.h"
#include "Common_Linux/ZIP/CUploadPacker.h"

namespace {

constexpr unsigned int RandomNameParts = 5;

// The system's text for Error; strerror_r, since slot threads upload too.
CString ErrorText(int Error) {
    char reason[256];
    return CString::FromUtf8(strerror_r(Error, reason, sizeof reason));
}

}  // namespace

// "<slot>_<n1><n2><n3><n4><n5>", each n a random fraction of 65535.
CString CUploadExchange::RandomTransferName(int SlotIndex) {
    CString name;
    name.Format(L"%d_", SlotIndex);
    for (unsigned int i = 0; i < RandomNameParts; ++i) {
        CString part;
        part.Format(L"%u", CSecureRandom::Between(0, 65535));
        name += part;
    }
    return name;
}

CUploadExchange::CUploadSource CUploadExchange::PrepareSendFile(
    const CString& Foldername, const CString& Filename, _FILETIME WriteTime, long long Filesize,
    int SlotIndex, CString& FileHash, CString& ZIPFilenameWOPath, CString& ZIPFilename) {
    Link.Env().Timing().BeforeUploadOpen(Foldername, Filename);
    CProjectFile source;
    CUploadSource outcome = CUploadSource::Failed;
    if (!OpenUploadSource(Foldername, Filename, WriteTime, Filesize, source, outcome))
        return outcome;

    CString text;
    text.Format(L"%s '%s', %s: %s\\%s", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(), Language.Client_Common_PrepareFile.toWChar(),
                Foldername.toWChar(), Filename.toWChar());
    Link.PostLog(text, LoglevelInfo);

    const CString random = RandomTransferName(SlotIndex);
    CString packedName;
    packedName.Format(L"%s.zip", random.toWChar());
    CString packed = Config.TempFolder;
    packed += L"/";
    packed += packedName;
    const std::string target = CServerConnection::Utf8Path(packed);
    if (target.empty()) return CUploadSource::Failed;

    // Packing a large file takes a while: the connection is kept open.
    Link.EnableKeepAlive(true);
    CString hash;
    long long size = -1;
    const CUploadPacker::CResult result = CUploadPacker::Pack(source.Fd(), target, hash, size);
    Link.EnableKeepAlive(false);
    if (result == CUploadPacker::CResult::Packed) {
        FileHash = hash;
        ZIPFilenameWOPath = packedName;
        ZIPFilename = packed;
        return CUploadSource::Packed;
    }
    // Changed while it was read: the next cycle decides again.
    text.Format(L"%s: '%s\\%s' %s!", Language.Client_Common_PrepareFile.toWChar(),
                Foldername.toWChar(), Filename.toWChar(), Language.Common_Failed.toWChar());
    if (result == CUploadPacker::CResult::Changed) Hold(CHoldReason::Changed);
    Link.PostLog(CServerConnection::Slashes(text),
                 result == CUploadPacker::CResult::Changed ? LoglevelInfo : LoglevelWarning);
    return CUploadSource::Failed;
}

// True with Source open when the regular file the transfer was prepared for
// stands there; otherwise false, with Outcome and its one log line.
bool CUploadExchange::OpenUploadSource(const CString& Foldername, const CString& Filename,
                                       _FILETIME WriteTime, long long Filesize,
                                       CProjectFile& Source, CUploadSource& Outcome) {
    switch (Source.Open(CServerConnection::Utf8Path(Link.Identity().ProjectRootpath),
                        Foldername.ToUtf8(), Filename.ToUtf8())) {
        case CProjectFile::CFound::File:
            break;
        case CProjectFile::CFound::Absent: {
            CString line;
            line.Format(L"%s '%s\\%s'", Language.Error_FileNotFound.toWChar(),
                        Foldername.toWChar(), Filename.toWChar());
            Link.PostLog(CServerConnection::Slashes(line), LoglevelWarning);
            Outcome = CUploadSource::Vanished;
            return Hold(CHoldReason::Changed, true);
        }
        case CProjectFile::CFound::Other:
            LogSourceRefusal(Foldername, Filename,
                             Source.Error() != 0 ? ErrorText(Source.Error())
                                                 : CString(L"not a regular file"));
            Outcome = CUploadSource::Refused;
            return Hold(CHoldReason::Standing, true);
        case CProjectFile::CFound::Refused:
            Outcome = CUploadSource::Failed;  // the scan never lists such a name
            return false;
    }
    // Only the file the transfer was prepared for is sent: a newer one
    // would reach the server under the scan's time.
    const struct stat& status = Source.Status();
    if (static_cast<long long>(status.st_size) == Filesize &&
        static_cast<long long>(status.st_mtim.tv_sec) == FileTimes::ToUnixSeconds(WriteTime))
        return true;
    LogSourceRefusal(Foldername, Filename, L"changed since the scan");
    Outcome = CUploadSource::Refused;
    return Hold(CHoldReason::Changed, true);
}

// "Project '<name>': file not sent, ...: '<folder>/<file>' (<reason>)".
void CUploadExchange::LogSourceRefusal(const CString& Foldername, const CString& Filename,
                                       const CString& Reason) {
    CString text;
    text.Format(L"%s '%s': %s: '%s\\%s' (%s)", Language.Common_Project.toWChar(),
                Link.Identity().Projectname.toWChar(),
                Language.Client_Common_UploadSourceRefused.toWChar(), Foldername.toWChar(),
                Filename.toWChar(), Reason.toWChar());
    Link.PostLog(CServerConnection::Slashes(text), LoglevelWarning);
}
