// Writes a scan-result file element by element, in exactly the layout CXML
// gives a saved document (byte-order mark, declaration, the indented
// elements of TinyXML-2's printer), so that a scan of any size keeps no
// document in memory. The new file replaces the old one atomically when it
// is finished; until then, and after any failure, the old one stays.
//
// Texts are passed in their UTF-8 form; the printer escapes them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "Common_Linux/CAtomicFile.h"
#include "Common_Linux/CString.h"

namespace tinyxml2 {
class XMLPrinter;
}

class CScanResultWriter {
public:
    // Every result file gets these permission bits, whatever the umask or
    // the file it replaces had: readable by the service (root) only.
    static constexpr mode_t DefaultFileMode = 0600;

    CScanResultWriter();
    ~CScanResultWriter();
    CScanResultWriter(const CScanResultWriter&) = delete;
    CScanResultWriter& operator=(const CScanResultWriter&) = delete;

    // Starts the file at Path with the root "Scanresult" and its "General"
    // part. False when the file cannot be created.
    bool Begin(const std::string& Path, const std::string& Projectname,
               const std::string& Username);
    // "Folder<Index>" with its "Foldername" (and "FolderWrite" "false"
    // unless Write, as the server marks its read-only folders).
    void BeginFolder(int Index, const std::string& Foldername, bool Write = true);
    // "File<Index>" of the open folder; with "Size" when Size is given (the
    // server's scans).
    void AddFile(int Index, const std::string& Filename, const char* TimeLow, const char* TimeHigh,
                 const char* Size = nullptr);
    // The open folder's "FolderHash", which closes it.
    void EndFolder(const std::string& FolderHash);
    // "TotalHash", then the file replaces its predecessor. False when
    // anything could not be written.
    bool Finish(const std::string& TotalHash);
    // Drops an unfinished file.
    void Abandon();

    // Whether Text reaches a reader of the file unchanged: only characters
    // XML 1.0 allows in a document, and no carriage return, which a reader
    // turns into a line feed. Names that fail this are never written.
    static bool CanHold(const CString& Text);

private:
    void Value(const char* Name, const char* Text);

    std::unique_ptr<CAtomicFile> File;
    std::FILE* Stream = nullptr;
    std::unique_ptr<tinyxml2::XMLPrinter> Printer;
    // The printer keeps the name of an open element until it is closed.
    std::string FolderElement;
};
