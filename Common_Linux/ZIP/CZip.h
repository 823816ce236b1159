// The zip archives in which files travel between client and server: one
// archive is written at a time (CreateZipArchive, AddFile..., CloseArchive),
// and the first entry of a received archive is extracted on its own.
//
// An entry's name is never used as a path: extraction writes to the target
// the caller names, whatever the archive calls the entry. Extraction
// streams the entry in large pieces and can stop at a byte limit, so an
// archive that unpacks to more than announced cannot fill the disc.
//
// Nothing is logged; results say whether an operation worked. One object is
// used by one thread at a time; the destructor closes an open archive.
#pragma once

#include <cstddef>

#include "Common_Linux/CString.h"

struct zip;
class CMD5Generator;

class CZip {
public:
    // No limit for ExtractFirstEntry.
    static constexpr unsigned long long NoLimit = ~0ULL;
    // What ExtractFirstEntry returns for an entry that holds more than its
    // limit.
    static constexpr long long OverLimit = -2;
    // How much of a file the choice between storing and deflating looks at.
    static constexpr std::size_t SampleBytes = 64 * 1024;

    // True when Data looks random (already compressed): deflating it would
    // gain nothing, so it is stored.
    static bool LooksRandom(const unsigned char* Data, std::size_t Size);

    CZip() = default;
    ~CZip();
    CZip(const CZip&) = delete;
    CZip& operator=(const CZip&) = delete;

    // Creates (or truncates) the archive and keeps it open. Passwort is not
    // used.
    bool CreateZipArchive(const CString& FileName, const CString& Passwort = CString());
    // Adds the existing file under NameOfFileInArchive (a leading "/" is
    // dropped). The data is read when the archive is closed. Data that looks
    // random (already compressed) is stored, anything else deflated fast,
    // unless AlwaysStore is set.
    bool AddFile(const CString& NameOfFileInArchive, const CString& PhysicalFileName);
    void SetAlwaysStore(bool Store) { AlwaysStore = Store; }
    // Writes and closes the open archive; true when it was written (also
    // when none was open).
    bool CloseArchive();

    // Extracts the first entry to TargetFileName; true when at least one
    // byte was written (an empty entry gives an empty file and false).
    bool UnzipSingleFile(const CString& ZIPArchiv, const CString& TargetFileName);
    // The same, returning the number of bytes written; -1 when the archive
    // cannot be read, its data is damaged or the target cannot be written,
    // OverLimit when the entry holds more than MaxBytes (the target is then
    // removed). The target is created afresh (an existing one removed first,
    // never followed through a link) with mode 0600. Digest, when given,
    // receives the MD5 of the bytes written (Init is called first).
    static long long ExtractFirstEntry(const CString& ZIPArchiv, const CString& TargetFileName,
                                       unsigned long long MaxBytes, CMD5Generator* Digest);

private:
    zip* pZIP = nullptr;
    bool AlwaysStore = false;
};
