// The command line of vuskclient. The service runs without arguments; the
// options are for people and scripts.
#pragma once

#include <string>

#include "Common_Linux/CTempFolder.h"

class CClientOptions {
public:
    std::string ConfigPath = "/etc/ZelvaneClient.xml";
    std::string StateFolder = "/etc";
    std::string TempFolder = CTempFolder::DefaultPath;  // private folder of transfer files
    bool Once = false;       // one cycle of every project, then exit
    bool DryRun = false;     // with Once: print the plans, move nothing
    bool LogStderr = false;  // every log line also to standard error
    bool Help = false;
    bool Version = false;
    std::string Error;  // set when the arguments could not be read

    bool Parse(int argc, const char* const* argv);
    static const char* Usage();
};
