// The file object of both programs: one open file for byte-wise reading and
// writing, plus path-level operations (exists, size, copy, move, rename,
// remove, directory chains with an owner, file times).
//
// Paths may use backslashes or slashes; every backslash becomes a slash and
// the path is converted to UTF-8 before the platform call. A path whose UTF-8
// form does not fit in MaxPath bytes (terminating zero included), or that
// holds a character UTF-8 cannot carry, is refused: the operation fails
// instead of acting on a shortened path.
//
// Failures are reported through the result only; nothing is logged here.
// One object is used by one thread at a time.
#pragma once

#include <string>

#include <sys/types.h>

#include <fstream>

#include "Common_Linux/CFile.h"
#include "Common_Linux/CString.h"
#include "Common_Linux/FileTime.h"

class CFileNeu {
public:
    static constexpr int MaxPath = 512;

    CFileNeu();
    ~CFileNeu();
    CFileNeu(const CFileNeu&) = delete;
    CFileNeu& operator=(const CFileNeu&) = delete;

    // --- The open file -------------------------------------------------
    bool Open(const CString& FileName, unsigned int Flags);  // CFile flags
    // True when everything written reached the file system.
    bool Close();
    // Up to Laenge bytes; 0 at the end of the file or with no file open.
    unsigned int Read(char* Buffer, unsigned long Laenge);
    // The rest of the file, one character per byte (signed 8-bit, no UTF-8
    // decoding); a zero byte ends the text of its 4096-byte piece.
    CString Read();
    bool Write(const char* Buffer, long Laenge);
    // One byte per character, its low 8 bits; ends at a zero low byte.
    bool Write(const CString& Inhalt);
    bool Writeln(const CString& Inhalt);  // Inhalt and a line feed
    void SetBegin();
    void SetEnd();
    // True when a line of the open file contains Text (low-byte form).
    bool FindInTextfile(const CString& Text);
    // Size of the open file as the file system reports it, 0 without one.
    long long GetLength();

    // --- Paths ----------------------------------------------------------
    // Readable file or directory. Probes with a descriptor of its own, so an
    // open file of this object is left alone.
    bool Existiert(const CString& FileName);
    bool PfadExistiert(const CString& PfadName);
    long long GetLength(const CString& Dateiname);
    void CreateDirectory(const CString& Name);  // mode 0770, umask applies
    // Creates every missing directory of an absolute path; only directories
    // created here get UserID and GroupID. True once the walk is complete.
    bool EnsurePath(const CString& PfadName, uid_t UserID, gid_t GroupID);
    // The parent folder (slash form), or the empty text when the last slash
    // stands before index 2: "/home/a/b" -> "/home/a", "/a" -> "".
    CString FolderLevelUp(const CString& Pfadname);
    // Replaces Target by a complete copy of Source or leaves it as it was.
    // Without Overwrite an existing Target is kept and the result is false.
    // The copy gets the process's default permissions and owner.
    bool CopyFile(const CString& Source, const CString& Target, bool Overwrite);
    // The same for a file of the program's own (a state file): Target gets
    // exactly Mode, whatever the umask, and a symbolic link at Source is
    // not followed (the copy fails and Target stays as it was).
    bool CopyOwnFile(const CString& Source, const CString& Target, mode_t Mode);
    bool Copy(const CString& Source, const CString& Target, bool Overwrite);
    // Target becomes Source's content (renamed on one file system, copied
    // across), then Source is gone. False, with Source and Target as they
    // were, when that could not be done completely.
    bool Move(const CString& Source, const CString& Target);
    bool Rename(const CString& old_filename, const CString& new_filename);
    // Removes a file or an empty directory; a path that Existiert does not
    // report (missing or unreadable) counts as done.
    bool Remove(const CString& FileName);
    // 1 when the directory and everything below it is gone, 0 when some part
    // could not be removed (what was removed stays removed). Symbolic links
    // are removed, never followed.
    int RemoveDirectoryRecursive(const CString& PfadName);
    // The same for the entry Name inside the directory open at Parent
    // (a file, a link or a directory with everything below it).
    static bool RemoveEntryAt(int Parent, const char* Name);
    // Access and modification time, whole seconds.
    bool SetFileTime(const CString& FileName, _FILETIME Time);

    // The path as the file system takes it: UTF-8, every backslash a slash.
    // False when a character UTF-8 cannot carry would cut the path short,
    // since a shorter path names a different file.
    static bool FilePath(const CString& path, std::string& out);

private:
    // Slash form in UTF-8 into out; false when it cannot be given exactly.
    static bool Convert(const CString& path, char (&out)[MaxPath]);
    // OpenFlags are added to the source's; Mode is the target's.
    bool CopyInto(const char* source, const char* target, bool overwrite, int OpenFlags,
                  mode_t Mode);

    std::fstream File;
    std::wfstream FileUTF8;
    _FILETIME FileTime;
    char m_Pfadname[MaxPath];
    char m_Filename[MaxPath];
};
