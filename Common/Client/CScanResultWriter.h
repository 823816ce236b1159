// Writes a scan-result file element by element, in exactly the layout CXML
// gives a saved document (byte-order mark, declaration, one element per
// line indented by four spaces per level, element text with "&", "<" and
// ">" as entities), so that a scan of any size keeps no document in memory.
// The new file replaces the old one atomically when it is finished; until
// then, and after any failure, the old one stays.
//
// The layout is fixed, so the lines are put together here and collected in
// a buffer that goes to the file in large pieces. Texts are passed in their
// UTF-8 form, which they keep. One thread uses a writer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Common_Linux/CAtomicFile.h"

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
    bool Begin(const std::string& Path, std::string_view Projectname, std::string_view Username);
    // "Folder<Index>" with its "Foldername" (and "FolderWrite" "false"
    // unless Write, as the server marks its read-only folders).
    void BeginFolder(int Index, std::string_view Foldername, bool Write = true);
    // "File<Index>" of the open folder; the times are decimal digits; with
    // "Size" when Size is not empty (the server's scans).
    void AddFile(int Index, std::string_view Filename, std::string_view TimeLow,
                 std::string_view TimeHigh, std::string_view Size = {});
    // The open folder's "FolderHash", which closes it.
    void EndFolder(std::string_view FolderHash);
    // "TotalHash", then the file replaces its predecessor. False when
    // anything could not be written.
    bool Finish(std::string_view TotalHash);
    // Drops an unfinished file.
    void Abandon();

    // Whether the valid UTF-8 text Utf8 reaches a reader of the file
    // unchanged: only characters XML 1.0 allows in a document, and no
    // carriage return, which a reader turns into a line feed. Names that
    // fail this are never written.
    static bool CanHold(const std::string& Utf8);

private:
    void Tag(int Depth, std::string_view Slash, std::string_view Name, int Index);
    void Value(int Depth, std::string_view Name, std::string_view Text);
    void PutNumber(int Value);
    void PutText(std::string_view Text);
    void Put(std::string_view Bytes);
    bool Flush();

    std::unique_ptr<CAtomicFile> File;
    std::unique_ptr<char[]> Buffer;  // lines not yet written to File
    std::size_t Used = 0;            // bytes of Buffer in use
    bool WriteFailed = false;
    int FolderIndex = 0;  // of the open Folder element
};
