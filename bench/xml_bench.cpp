// Builds, saves, loads and walks scan-result documents through CXML, the way
// the scanner and the sync decisions use it, at two sizes. Each phase should
// scale linearly: ten times the files, about ten times the time.
//
//   xml_bench [small] [large]     (default 10000 100000 files)

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <string>

#include "Common/XML/CXML.h"
#include "bench/ProcessorTime.h"

namespace {

// Both sizes of each folder shape go through Run, and Report then sets the two results side by
// side. Within a run the order is fixed: save writes what build made, load reads that file into a
// second CXML, and walk reads only the loaded copy. Every run uses the same file name, so nothing
// carries over but the measured times. AddFile and Walk must agree on element names and on
// numbering from 1 without gaps.
const CString Root = L"Scanresult";

CString Numbered(const wchar_t* format, int number) {
    CString name;
    name.Format(format, number);
    return name;
}

// The scanner's calls for one file: folder element if missing, its name,
// then the file element with its three values.
void AddFile(CXML& xml, int folder, int file) {
    // The leading number in the CXML calls is the count of path names at the end: 2 for Root and
    // folder, 3 with the file.
    const CString folderNode = Numbered(L"Folder%d", folder);
    const CString fileNode = Numbered(L"File%d", file);
    xml.InsertNode(2, folderNode, Root, folderNode);
    xml.InsertStringValue(2, L"Foldername", Numbered(L"Docs\\Part%d", folder), Root, folderNode);
    xml.InsertNode(3, fileNode, Root, folderNode, fileNode);
    xml.InsertStringValue(3, L"Filename", Numbered(L"file-%d.txt", file), Root, folderNode, fileNode);
    xml.InsertStringValue(3, L"TimeLow", L"3577643008", Root, folderNode, fileNode);
    xml.InsertStringValue(3, L"TimeHigh", L"30865204", Root, folderNode, fileNode);
}

void Build(CXML& xml, const CString& path, int files, int perFolder) {
    xml.CreateNewFile(path, Root);
    xml.InsertNode(2, L"General", Root, L"General");
    xml.InsertStringValue(2, L"Projectname", L"Bench", Root, L"General");
    xml.InsertStringValue(2, L"Username", L"bench", Root, L"General");
    // Rounds up so a partly filled folder counts: 250 files at 100 each give 349 / 100 = 3
    // folders.
    const int folders = (files + perFolder - 1) / perFolder;
    for (int folder = 1; folder <= folders; ++folder) {
        // The last folder takes the remainder: with 250 files, folder 3 gets min(100, 250 - 200) =
        // 50.
        const int count = std::min(perFolder, files - (folder - 1) * perFolder);
        for (int file = 1; file <= count; ++file) AddFile(xml, folder, file);
        xml.InsertStringValue(2, L"FolderHash", L"d41d8cd98f00b204e9800998ecf8427e", Root,
                              Numbered(L"Folder%d", folder));
    }
    xml.InsertStringValue(1, L"TotalHash", L"d41d8cd98f00b204e9800998ecf8427e", Root);
}

// The sync decisions' walk: every folder, every file, every value.
long Walk(CXML& xml) {
    long seen = 0;
    for (int folder = 1;; ++folder) {
        const CString folderNode = Numbered(L"Folder%d", folder);
        // No count is stored, so the first number without a name ends the loop; a gap would hide
        // everything after it.
        if (xml.GetStringValue(2, L"Foldername", Root, folderNode).IsEmpty()) break;
        for (int file = 1;; ++file) {
            const CString fileNode = Numbered(L"File%d", file);
            if (xml.GetStringValue(3, L"Filename", Root, folderNode, fileNode).IsEmpty()) break;
            // The comparison adds 1 or 0, so seen counts files with a positive TimeHigh, not their
            // sum.
            seen += xml.GetIntValue(3, L"TimeHigh", 0, Root, folderNode, fileNode) > 0;
            xml.GetStringValue(3, L"TimeLow", Root, folderNode, fileNode);
        }
    }
    return seen;
}

struct Phases {
    double build = 0, save = 0, load = 0, walk = 0;
    long walked = 0;
};

Phases Run(const std::string& folder, int files, int perFolder) {
    const CString path = CString::FromUtf8(folder + "/VUSK_Scanresult_1_Bench.xml");
    Phases p;
    CXML built;
    p.build = ProcessorTime::Best([&] { Build(built, path, files, perFolder); }, 1);
    p.save = ProcessorTime::Best([&] { built.SaveFile(); });
    CXML loaded;
    p.load = ProcessorTime::Best([&] { loaded.LoadFile(path); });
    // Assigned, not added up, so repeated walks would not inflate the count.
    p.walk = ProcessorTime::Best([&] { p.walked = Walk(loaded); });
    return p;
}

void Report(const char* shape, int small, int large, const Phases& a, const Phases& b) {
    const double expected = static_cast<double>(large) / small;
    std::printf("\n%s\n", shape);
    std::printf("  %-6s %12d files %12d files   ratio (linear: %.0f), processor time\n", "phase", small, large,
                expected);
    // Member pointers let one row read the same phase from both a and b.
    const std::pair<const char*, double Phases::*> rows[] = {
        {"build", &Phases::build}, {"save", &Phases::save},
        {"load", &Phases::load},   {"walk", &Phases::walk}};
    for (const auto& [name, field] : rows) {
        // A small run measured as zero gives ratio 0, which avoids the division and is never
        // flagged. With the default sizes expected is 10, so the mark appears above 20.
        const double ratio = a.*field > 0 ? b.*field / (a.*field) : 0;
        std::printf("  %-6s %16.3f s %16.3f s   %6.1f%s\n", name, a.*field, b.*field, ratio,
                    ratio > 2 * expected ? "   <-- worse than linear" : "");
    }
    if (b.walked != large) std::printf("  walk saw %ld of %d files!\n", b.walked, large);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "en_US.UTF-8");
    const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
    // atoi gives 0 for text that is not a number, so such arguments end here too.
    if (small <= 0 || large <= 0) {
        std::fprintf(stderr, "usage: %s [small] [large]\n", argv[0]);
        return 2;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char folderTemplate[] = "/tmp/xml_bench_XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;

    // With large as the folder size, the small run also fits into one folder: (10000 + 99999) /
    // 100000 = 1.
    const std::pair<const char*, int> shapes[] = {
        {"scan result, 100 files per folder", 100},
        {"scan result, all files in one folder", large}};
    for (const auto& [shape, perFolder] : shapes) {
        const Phases a = Run(folder, small, perFolder);
        const Phases b = Run(folder, large, perFolder);
        Report(shape, small, large, a, b);
    }
    ::unlink((folder + "/VUSK_Scanresult_1_Bench.xml").c_str());
    ::rmdir(folder.c_str());
    return 0;
}
