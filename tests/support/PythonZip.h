// Zip archives written by Python's zipfile, an independent writer: one entry
// holding the bytes of a file, with a chosen method ("stored", "deflated",
// "bzip2", "lzma"), zip64 sizes forced, or written to a stream that cannot
// seek (the sizes then follow the data in a data descriptor). Beside each
// archive, "<archive>.md5" holds hashlib's MD5 text of the source.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <fstream>
#include <string>
#include <vector>

namespace PythonZip {

enum class Layout { Plain, Zip64, Streamed };

struct Archive {
    std::string Source;   // paths without quotes
    std::string Path;
    std::string Method;
    Layout How = Layout::Plain;
};

// All of them in one run of Python (it starts slowly); false when it failed.
inline bool Pack(const std::vector<Archive>& Archives) {
    if (Archives.empty()) return true;
    const std::string script = Archives.front().Path + ".py";
    std::ofstream out(script);
    out << "import hashlib, zipfile\n"
           "M = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED,\n"
           "     'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}\n"
           "class Unseekable:\n"
           "    def __init__(self, f): self.f = f\n"
           "    def write(self, b): return self.f.write(b)\n"
           "    def flush(self): self.f.flush()\n"
           "def pack(src, path, method, how):\n"
           "    data = open(src, 'rb').read()\n"
           "    open(path + '.md5', 'w').write(hashlib.md5(data).hexdigest())\n"
           "    with open(path, 'wb') as raw:\n"
           "        target = Unseekable(raw) if how == 'streamed' else raw\n"
           "        with zipfile.ZipFile(target, 'w', M[method]) as z:\n"
           "            with z.open('transfer.dat', 'w', force_zip64=(how == 'zip64')) as e:\n"
           "                e.write(data)\n";
    for (const Archive& a : Archives) {
        const char* how = a.How == Layout::Zip64 ? "zip64" : a.How == Layout::Streamed ? "streamed" : "plain";
        out << "pack(" << std::quoted(a.Source) << ", " << std::quoted(a.Path) << ", '" << a.Method
            << "', '" << how << "')\n";
    }
    out.close();
    const bool ok = std::system(("python3 -I -S '" + script + "'").c_str()) == 0;
    std::remove(script.c_str());
    return ok;
}

}  // namespace PythonZip
