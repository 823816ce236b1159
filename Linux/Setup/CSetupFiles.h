// File steps of vusksetup that must say why they failed: the reason an
// input file cannot be read, the copies of `client -install` and `-update`
// (a copy onto the same file is no copy at all), and the texts that point
// the owner the right way (an absolute path, a path quoted for the shell,
// the hint to run as root).
//
// Pure helpers without state; every failure comes back as a reason text
// ("/etc/ZelvaneClient.xml: Permission denied"), and the caller prints it
// once, after its own message.
#pragma once

#include <sys/types.h>

#include <string>

class CXML;

class CSetupFiles {
public:
    enum class CopyResult {
        Copied,
        SameFile,  // Target is already Source (a link to it, or itself): untouched
        Failed
    };

    // Replaces Target by a complete copy of Source with exactly Mode. A
    // link at Source is followed only with FollowLink (the package's folder
    // links to the installed program); otherwise the copy fails. On failure
    // Target stays as it was and Reason says why.
    static CopyResult Copy(const std::string& Source, const std::string& Target, mode_t Mode,
                           bool FollowLink, std::string& Reason);
    // Why Path cannot be opened for reading ("No such file or directory");
    // empty when it can.
    static std::string OpenFailure(const std::string& Path);
    // Why an XML file could not be loaded by Xml: "<absolute path>: " and
    // the reason it could not be read, or where it is not well-formed.
    static std::string LoadFailure(const std::string& Path, const CXML& Xml);
    // Path made absolute against the current folder (not resolved further).
    static std::string Absolute(const std::string& Path);
    // Text as one word for a POSIX shell, in single quotes.
    static std::string ShellQuoted(const std::string& Text);
    // "<path>: <reason of Error>", followed by the hint to run as root when
    // Error is a refused permission and the process is not root.
    static std::string Reason(const std::string& Path, int Error);
};
