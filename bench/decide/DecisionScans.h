// The decisions part of decide_bench: client, server and baseline scans of
// N files in 1,000 folders, every folder changed (a tenth of the files newer
// on the server, a tenth newer on the client, deleted on either side, new on
// either side), written as scan files, loaded, decided and carried out
// against a stub that only counts; and the yardstick, the lookup that walks
// the client's scan from its first folder for every file of the server's.
#pragma once

#include <string>

namespace DecisionScans {

constexpr int Folders = 1000;

struct Figures {
    double Load = 0;    // processor seconds to load the four scans
    double Decide = 0;  // to decide and run both passes
    long Actions = 0;   // transfers and deletions the passes asked for
};

// Writes the four scans of Files files below Dir and measures them.
Figures Measure(const std::string& Dir, int Files);
// Processor seconds of the walking lookups over Files files.
double WalkingLookups(const std::string& Dir, int Files);

}  // namespace DecisionScans
