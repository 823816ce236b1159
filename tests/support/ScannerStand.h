// A project below a temporary folder for the scanner's tests: a root and a
// state folder, files with chosen times, and the scan-result file read
// back with its layout checked on the way (General first, Folder1..n
// numbered without gaps, each with Foldername, File1..m and FolderHash in
// this order, TotalHash last) and its hashes checked against OpenSSL's MD5
// of what the rule hashes.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Common/Client/CProject.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

// 2023-11-14 22:13:20 UTC, a whole second.
constexpr time_t ScanBaseTime = 1700000000;

struct ScannedFile {
    std::string Name;
    unsigned long Low = 0;
    unsigned long High = 0;
};

struct ScannedFolder {
    std::string Name;
    std::vector<ScannedFile> Files;
    std::string Hash;
};

struct ScanResult {
    std::string Projectname, Username, TotalHash;
    std::vector<ScannedFolder> Folders;

    std::vector<std::string> FolderNames() const;
    std::vector<std::string> FileNames(size_t Folder) const;
};

// The file at Path read back; layout faults are test failures.
ScanResult ReadScanResult(const std::string& Path);

// Per folder the digest of its name, then per file its name, low and high
// time, with backslashes as slashes; in total the digest of all folder
// hashes.
void ExpectHashesFollowTheRule(const ScanResult& Result);

// Project "Docs" (section 3) of user "anna" with its root and the state
// folder below a fresh temporary folder; the scanner's lines go to Log.
class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::string Root() const { return Dir.Path() + "/root"; }
    std::string State() const { return Dir.Path() + "/state"; }
    std::string ResultPath() const { return State() + "/VUSK_Scanresult_3_Docs.xml"; }

    // A file below the root with the given modification time.
    void File(const std::string& Relative, time_t Seconds = ScanBaseTime, long Nanoseconds = 0);
    // Folders below the root, each level made as needed.
    void Folder(const std::string& Relative);
    // One scan that must succeed; its result file read back and checked.
    ScanResult Scan();
    // The texts of the lines logged so far; nothing is collected after.
    std::vector<std::string> LoggedLines() { return QueueRecorder::LogTexts(Log.Take()); }

    TempDir Dir;
    CProject Project;
    QueueRecorder Log{Dir.Path()};
};
