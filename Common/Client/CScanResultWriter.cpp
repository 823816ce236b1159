#include "Common/Client/CScanResultWriter.h"

#include <charconv>
#include <cstring>

namespace {

constexpr std::string_view Head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::size_t BufferSize = 1 << 18;  // bytes collected before they are written
constexpr std::string_view Spaces = "            ";  // Scanresult / FolderN / FileN / Filename
constexpr std::size_t IndentWidth = 4;

// The entity that stands for a byte of element text, or an empty view where
// the byte stands for itself. Quotes need none outside attributes.
std::string_view EntityOf(char Byte) {
    switch (Byte) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return {};
    }
}

bool NeedsEntity(char Byte) { return Byte == '&' || Byte == '<' || Byte == '>'; }

}  // namespace

CScanResultWriter::CScanResultWriter() = default;

CScanResultWriter::~CScanResultWriter() { Abandon(); }

bool CScanResultWriter::Begin(const std::string& Path, std::string_view Projectname,
                              std::string_view Username) {
    Abandon();
    File = std::make_unique<CAtomicFile>(Path);
    if (!File->Open(DefaultFileMode)) {
        Abandon();
        return false;
    }
    Buffer.reset(new char[BufferSize]);  // not cleared: only what is put is written
    Put(Head);
    Tag(0, "", "Scanresult", 0);
    Tag(1, "", "General", 0);
    Value(2, "Projectname", Projectname);
    Value(2, "Username", Username);
    Tag(1, "/", "General", 0);
    return true;
}

void CScanResultWriter::BeginFolder(int Index, std::string_view Foldername, bool Write) {
    FolderIndex = Index;
    Tag(1, "", "Folder", Index);
    Value(2, "Foldername", Foldername);
    if (!Write) Value(2, "FolderWrite", "false");
}

// The lines Tag and Value would give, in as few pieces as they allow, as
// there is one such element per file:
//         <File7>
//             <Filename>a &amp; b.txt</Filename>
//             <TimeLow>1565772416</TimeLow>
//             <TimeHigh>31296654</TimeHigh>
//         </File7>
void CScanResultWriter::AddFile(int Index, std::string_view Filename, std::string_view TimeLow,
                                std::string_view TimeHigh, std::string_view Size) {
    Put("        <File");
    PutNumber(Index);
    Put(">\n            <Filename>");
    PutText(Filename);
    Put("</Filename>\n            <TimeLow>");
    Put(TimeLow);
    Put("</TimeLow>\n            <TimeHigh>");
    Put(TimeHigh);
    Put("</TimeHigh>\n");
    if (!Size.empty()) Value(3, "Size", Size);
    Put("        </File");
    PutNumber(Index);
    Put(">\n");
}

void CScanResultWriter::EndFolder(std::string_view FolderHash) {
    Value(2, "FolderHash", FolderHash);
    Tag(1, "/", "Folder", FolderIndex);
}

bool CScanResultWriter::Finish(std::string_view TotalHash) {
    Value(1, "TotalHash", TotalHash);
    Tag(0, "/", "Scanresult", 0);
    const bool committed = Flush() && File->Commit();
    Abandon();
    return committed;
}

void CScanResultWriter::Abandon() {
    File.reset();  // removes an uncommitted temporary file
    Buffer.reset();
    Used = 0;
    WriteFailed = false;
}

// XML 1.0 characters in UTF-8: every byte below 0x20 except tab and line
// feed is a control character, and U+FFFE and U+FFFF (EF BF BE, EF BF BF)
// are not characters. Surrogates and code points above U+10FFFF cannot be
// valid UTF-8 in the first place.
bool CScanResultWriter::CanHold(const std::string& Utf8) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(Utf8.data());
    const std::size_t size = Utf8.size();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x20 && byte != 0xEF) continue;
        if (byte < 0x20 && byte != '\t' && byte != '\n') return false;
        if (byte == 0xEF && i + 2 < size && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE)
            return false;
    }
    return true;
}

// One line with an opening or (Slash "/") closing tag; an Index above 0
// is part of the name ("Folder12").
void CScanResultWriter::Tag(int Depth, std::string_view Slash, std::string_view Name, int Index) {
    Put(Spaces.substr(0, IndentWidth * static_cast<std::size_t>(Depth)));
    Put("<");
    Put(Slash);
    Put(Name);
    if (Index > 0) PutNumber(Index);
    Put(">\n");
}

// One line "<Name>Text</Name>".
void CScanResultWriter::Value(int Depth, std::string_view Name, std::string_view Text) {
    Put(Spaces.substr(0, IndentWidth * static_cast<std::size_t>(Depth)));
    Put("<");
    Put(Name);
    Put(">");
    PutText(Text);
    Put("</");
    Put(Name);
    Put(">\n");
}

void CScanResultWriter::PutNumber(int Value) {
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
    Put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Runs without an entity are copied as they stand.
void CScanResultWriter::PutText(std::string_view Text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (!NeedsEntity(Text[i])) continue;
        Put(Text.substr(start, i - start));
        Put(EntityOf(Text[i]));
        start = i + 1;
    }
    Put(Text.substr(start));
}

// Whatever does not fit in what is left of the buffer goes out first; a
// text larger than the whole buffer (the name of a very deep folder) goes
// out directly.
void CScanResultWriter::Put(std::string_view Bytes) {
    if (Bytes.size() > BufferSize - Used) {
        Flush();
        if (Bytes.size() > BufferSize) {
            if (!WriteFailed && !File->Write(Bytes.data(), Bytes.size())) WriteFailed = true;
            return;
        }
    }
    std::memcpy(Buffer.get() + Used, Bytes.data(), Bytes.size());
    Used += Bytes.size();
}

// After a failed write nothing more is written; Finish reports it.
bool CScanResultWriter::Flush() {
    if (!WriteFailed && Used > 0 && !File->Write(Buffer.get(), Used)) WriteFailed = true;
    Used = 0;
    return !WriteFailed;
}
