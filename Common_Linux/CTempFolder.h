// The client's private folder for transfer files. It is a real directory
// (never a link), owned by the running user and closed to everyone else
// (0700), so no other account can plant a link or read a file in transit;
// it lies on disc, where files of several GiB fit.
//
// Prepare is called once at start: it creates or checks the folder and
// removes whatever an earlier run left there. CreateFile is the one way a
// file is made inside it: exclusively, never through a link.
//
// Nothing is logged here; failures come back with a reason.
#pragma once

#include <string>

class CTempFolder {
public:
    static constexpr const char* DefaultPath = "/var/lib/vuskclient/tmp";

    // Creates Path (mode 0700, parents 0755) or takes the existing folder
    // when it is a directory owned by this process's user (its mode is set
    // to 0700); then empties it. False with Error set otherwise.
    static bool Prepare(const std::string& Path, std::string& Error);
    // Removes everything inside Path, links included, without following any.
    static bool Empty(const std::string& Path);
    // Creates Path for writing (mode 0600) after removing what stood there;
    // never follows a link. The descriptor, or -1.
    static int CreateFile(const std::string& Path);

private:
    static bool EmptyAt(int Folder);
};
