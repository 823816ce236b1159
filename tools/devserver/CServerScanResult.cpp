/*
 * Turns a scan in the client's format into the one served for download. Write loads the XML into
 * memory, walks its numbered folders and files, adds a size to each file it reaches and a mark to
 * each folder the user may not write to, and then writes the changed document to the target. The
 * scan file itself is only read.
 */
#include "tools/devserver/CServerScanResult.h"

#include <sys/stat.h>
#include <tinyxml2.h>

#include <cstdio>
#include <string>

#include "Common/Client/CScanName.h"
#include "Common_Linux/CAtomicFile.h"

namespace {

using tinyxml2::XMLElement;

std::string NumberedName(const char* Base, int Index) { return Base + std::to_string(Index); }

const char* TextOf(const XMLElement* Parent, const char* Name) {
    const XMLElement* element = Parent->FirstChildElement(Name);
    return element && element->GetText() ? element->GetText() : "";
}

// The file's path below Root for a scan entry ("RootFolder" or "a\b").
std::string LocalPath(const std::string& Root, const std::string& Folder, const std::string& File) {
    return CScanName::JoinedPath(Root, Folder) + "/" + File;
}

// The new element belongs to Parent's document, so nobody frees it here. With Before null it
// becomes Parent's last child.
void InsertAfter(XMLElement* Parent, XMLElement* Before, const char* Name, const char* Text) {
    XMLElement* element = Parent->GetDocument()->NewElement(Name);
    element->SetText(Text);
    if (Before)
        Parent->InsertAfterChild(Before, element);
    else
        Parent->InsertEndChild(element);
}

void AddSizes(XMLElement* Folder, const std::string& Root, const std::string& Foldername) {
    // Numbers run from 1, and the first one missing ends the walk: with File1, File2 and File4,
    // the last gets no size.
    for (int f = 1;; ++f) {
        XMLElement* file = Folder->FirstChildElement(NumberedName("File", f).c_str());
        if (!file) return;
        struct stat st {};
        const std::string path = LocalPath(Root, Foldername, TextOf(file, "Filename"));
        // A file that is gone since the scan gets size 0 and does not make the whole result fail.
        const long long size = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        InsertAfter(file, file->FirstChildElement("TimeHigh"), "Size",
                    std::to_string(size).c_str());
    }
}

}  // namespace

bool CServerScanResult::Write(const std::string& ScanFile, const std::string& Root,
                              const CDevUser& User, const std::string& Target) {
    tinyxml2::XMLDocument scan;
    if (scan.LoadFile(ScanFile.c_str()) != tinyxml2::XML_SUCCESS) return false;
    XMLElement* root = scan.FirstChildElement("Scanresult");
    if (!root) return false;
    for (int f = 1;; ++f) {
        XMLElement* folder = root->FirstChildElement(NumberedName("Folder", f).c_str());
        if (!folder) break;
        const std::string name = TextOf(folder, "Foldername");
        AddSizes(folder, Root, name);
        if (!User.MayWrite(CString::FromUtf8(name))) {
            XMLElement* hash = folder->FirstChildElement("FolderHash");
            // FolderWrite goes directly in front of FolderHash, hence the anchor is the sibling
            // before the hash. Without such a sibling the element goes last in the folder.
            XMLElement* before = hash ? hash->PreviousSiblingElement() : nullptr;
            InsertAfter(folder, before, "FolderWrite", "false");
        }
    }
    tinyxml2::XMLPrinter printer;
    scan.Print(&printer);
    // CStrSize counts the terminating zero, which must not end up in the file.
    return CAtomicFile::WriteWhole(Target, std::string(printer.CStr(), printer.CStrSize() - 1),
                                   0600);
}
