// The fuzz input as a file, for targets whose code under test reads files:
// one file in a private temporary folder, rewritten for every input and
// removed with its folder when the object goes (a static one: at exit).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInputFile {
public:
    // Prefix names the folder below /tmp, Name the file in it.
    FuzzInputFile(const std::string& Prefix, const std::string& Name) {
        std::string folder = "/tmp/" + Prefix + "-XXXXXX";
        if (!::mkdtemp(folder.data())) std::abort();
        Folder = folder;
        Path = folder + "/" + Name;
    }
    ~FuzzInputFile() {
        ::unlink(Path.c_str());
        ::rmdir(Folder.c_str());
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Replaces the file's content by the input; its path.
    const std::string& Write(const std::uint8_t* Data, std::size_t Size) const {
        std::FILE* file = std::fopen(Path.c_str(), "wb");
        if (!file) std::abort();
        const bool written = std::fwrite(Data, 1, Size, file) == Size;
        if (std::fclose(file) != 0 || !written) std::abort();
        return Path;
    }

private:
    std::string Folder;
    std::string Path;
};
