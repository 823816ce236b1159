// A chain of nested folders ("d/d/d/...", Depth levels) below a folder, with
// one file at the bottom, made and removed through descriptors so that no
// path of the whole depth is ever formed. Removal happens in the destructor,
// before the TempDir around it goes (whose removal would recurse).
#pragma once

#include <ctime>
#include <string>

class DeepTree {
public:
    // Creates Parent/d/d/.../d (Depth folders) and BottomFile in the last
    // one with the modification time Seconds. Ok() tells whether it worked.
    DeepTree(const std::string& Parent, int Depth, const std::string& BottomFile, time_t Seconds);
    ~DeepTree();
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    bool Ok() const { return Made; }
    // The relative folder name of the bottom as a scan result writes it
    // ("d\\d\\...\\d") and as it is hashed ("d/d/.../d").
    std::string Foldername() const;
    std::string HashedFoldername() const;

private:
    std::string Parent;
    int Depth;
    bool Made = false;
};
