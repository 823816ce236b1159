#include "Common/Client/CScanResultWriter.h"

#include <stdio_ext.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr const char* Declaration = "xml version=\"1.0\" encoding=\"UTF-8\"";
constexpr size_t StreamBuffer = 1 << 16;

}  // namespace

CScanResultWriter::CScanResultWriter() = default;

CScanResultWriter::~CScanResultWriter() { Abandon(); }

bool CScanResultWriter::Begin(const std::string& Path, const std::string& Projectname,
                              const std::string& Username) {
    Abandon();
    File = std::make_unique<CAtomicFile>(Path);
    if (!File->Open(DefaultFileMode)) {
        Abandon();
        return false;
    }
    const int own = ::dup(File->Descriptor());  // the stream closes its own copy
    Stream = own < 0 ? nullptr : ::fdopen(own, "w");
    if (!Stream) {
        if (own >= 0) ::close(own);
        Abandon();
        return false;
    }
    std::setvbuf(Stream, nullptr, _IOFBF, StreamBuffer);
    __fsetlocking(Stream, FSETLOCKING_BYCALLER);  // one thread writes it
    Printer = std::make_unique<tinyxml2::XMLPrinter>(Stream, false);
    Printer->PushHeader(true, false);  // the byte-order mark
    Printer->PushDeclaration(Declaration);
    Printer->OpenElement("Scanresult");
    Printer->OpenElement("General");
    Value("Projectname", Projectname.c_str());
    Value("Username", Username.c_str());
    Printer->CloseElement();
    return true;
}

void CScanResultWriter::BeginFolder(int Index, const std::string& Foldername, bool Write) {
    FolderElement = "Folder" + std::to_string(Index);
    Printer->OpenElement(FolderElement.c_str());
    Value("Foldername", Foldername.c_str());
    if (!Write) Value("FolderWrite", "false");
}

void CScanResultWriter::AddFile(int Index, const std::string& Filename, const char* TimeLow,
                                const char* TimeHigh, const char* Size) {
    char name[24];
    std::snprintf(name, sizeof name, "File%d", Index);
    Printer->OpenElement(name);
    Value("Filename", Filename.c_str());
    Value("TimeLow", TimeLow);
    Value("TimeHigh", TimeHigh);
    if (Size != nullptr) Value("Size", Size);
    Printer->CloseElement();
}

void CScanResultWriter::EndFolder(const std::string& FolderHash) {
    Value("FolderHash", FolderHash.c_str());
    Printer->CloseElement();
}

bool CScanResultWriter::Finish(const std::string& TotalHash) {
    Value("TotalHash", TotalHash.c_str());
    Printer->CloseElement();
    const bool written = std::ferror(Stream) == 0;
    const bool closed = std::fclose(Stream) == 0;
    Stream = nullptr;
    Printer.reset();
    const bool committed = written && closed && File->Commit();
    Abandon();
    return committed;
}

void CScanResultWriter::Abandon() {
    Printer.reset();
    if (Stream) std::fclose(Stream);
    Stream = nullptr;
    File.reset();  // removes an uncommitted temporary file
}

bool CScanResultWriter::CanHold(const CString& Text) {
    const wchar_t* c = Text.toWChar();
    for (int i = 0; i < Text.GetLength(); ++i) {
        const auto code = static_cast<std::uint32_t>(c[i]);
        const bool allowed = code == 0x9 || code == 0xA || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) ||
                             (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed) return false;
    }
    return true;
}

void CScanResultWriter::Value(const char* Name, const char* Text) {
    Printer->OpenElement(Name);
    Printer->PushText(Text);
    Printer->CloseElement();
}
