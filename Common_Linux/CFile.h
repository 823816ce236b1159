// Open-mode flags of CFileNeu::Open, combined with bitwise or.
//   modeRead                 an existing file, read only
//   modeWrite [|modeCreate]  created or emptied, write only
//   modeReadWrite            an existing file, read and write, content kept
//   modeWrite|modeNoTruncate created if missing, every write appends
#pragma once

class CFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 1,
        modeWrite = 2,
        modeReadWrite = 3,
        modeCreate = 4,       // no effect of its own: writing creates anyway
        modeNoTruncate = 8,   // append
        modeTruncate = 16,
        typeBinary = 32,      // the same as text on this platform
        shareDenyNone = 64,   // no effect
    };
};
