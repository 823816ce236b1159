// The plan of one synchronisation as text, for a dry run (vuskclient
// --once --dry-run): one line per action, in the order the cycle takes them,
// and nothing else:
//
//   <action> <project> <path>
//
// Actions: "download", "upload", "delete-local", "delete-server",
// "held-back" (left alone with a Warning, whatever the reason), and
// "conflict-copy" with the copy's path, followed by the line of the file's
// own download or upload. Equal and filtered files and folder removals have
// no line. <path> is relative to the project root with "/" between its
// components (a file in the root is its bare name), in raw UTF-8.
//
// A name from the server is outside input: a byte that could break the
// line or fake a separator (a control character, a byte that is not UTF-8,
// a "\" or a "/" inside one component) is written as "\xNN". Names of the
// client's own scan never hold one; names the cycle would refuse may.
//
// Pure functions over a plan (CSyncDecisions); any thread.
#pragma once

#include <cstddef>
#include <string>

#include "Common/Client/CSyncDecisions.h"

class CSyncPlanText {
public:
    // Every line of Plan for Projectname, each ending in "\n".
    static std::string Lines(const CSyncPlan& Plan, const std::string& Projectname);
    // The path of a file of a scan: Foldername as the scans write it
    // ("RootFolder", or components joined by "\"), Filename one component.
    static std::string PathOf(const std::string& Foldername, const std::string& Filename);
    // Steps of Plan that do something (one line each, conflict copies
    // aside): what a cycle has planned.
    static std::size_t Actions(const CSyncPlan& Plan);
};
