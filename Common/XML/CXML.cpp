/*
 * Reads, changes and saves an XML document that tinyxml2 holds in memory. A caller creates or
 * loads a document, then names a place by up to five levels of element names; GetNode walks them
 * down from the root, and the value methods work on a child of the element it ends at. Changes
 * stay in memory until SaveFile writes them out. Lookups by name go through Index, which answers
 * with nodes of the current document, so it must be cleared whenever that document is replaced or
 * reloaded.
 */
#include "Common/XML/CXML.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "Common_Linux/CAtomicFile.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

// Held without the enclosing brackets and question marks, because tinyxml2 adds them when it
// prints a declaration; CreateNewFile adds them by hand to the line it writes itself.
constexpr const char* DeclarationText = "xml version=\"1.0\" encoding=\"UTF-8\"";

// Only names the parser accepts again are ever written: an element with any
// other name would make the saved file unreadable as a whole.
bool IsElementName(const std::string& name) {
    // tinyxml2 takes bytes from 0x80 up as name characters, so UTF-8 names with umlauts pass;
    // "1st" fails on its first character and "my name" on the space.
    if (name.empty() || !tinyxml2::XMLUtil::IsNameStartChar(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return tinyxml2::XMLUtil::IsNameChar(static_cast<unsigned char>(c));
    });
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Sets the text of a value element: its first child's text, or a new text
// child when the element is empty. Any other first child stays untouched:
// setting the value of a child element would rename it.
bool SetElementText(XMLElement* element, const std::string& text) {
    XMLNode* first = element->FirstChild();
    if (first == nullptr)
        return element->InsertEndChild(element->GetDocument()->NewText(text.c_str())) != nullptr;
    if (first->ToText() == nullptr) return false;
    first->SetValue(text.c_str());
    return true;
}

}  // namespace

// The level names of a path, converted to UTF-8 once per call. Count is capped at MaxLevels, so
// asking for 7 levels uses 5; a zero or negative count converts none, and the methods that use the
// path refuse it.
struct CXML::ElementPath {
    static constexpr int MaxLevels = 5;

    ElementPath(int NumberLevels, const CString& Level1, const CString& Level2,
                const CString& Level3, const CString& Level4, const CString& Level5)
        : Count(std::min(NumberLevels, MaxLevels)) {
        const CString* levels[MaxLevels] = {&Level1, &Level2, &Level3, &Level4, &Level5};
        for (int k = 0; k < Count; ++k) Names[k] = levels[k]->ToUtf8();
    }

    int Count;
    std::string Names[MaxLevels];
};

CXML::CXML() = default;
CXML::~CXML() = default;

// ---------------------------------------------------------------- files

bool CXML::CreateNewFile(const CString& Filename, const CString& RootNodeName) {
    // Cleared first, so that after a failure the path lookups and SaveFile refuse to work on an
    // earlier document.
    XMLDocLoaded = false;
    NameOfXMLFile = Filename;
    const std::string root = RootNodeName.ToUtf8();
    if (!IsElementName(root)) return false;

    const std::string path = Filename.ToUtf8();
    const std::string declarationLine = std::string("<?") + DeclarationText + "?>\n";
    // A failed write ends the call only when a file is there. Otherwise the document is still
    // built in memory and SaveFile gets to try again. Until that save the file holds just the
    // declaration line, without a root element.
    if (!CAtomicFile::WriteWhole(path, declarationLine, ModeFor(path)) && FileExists(path))
        return false;  // the old file could not be replaced

    NewDocument();
    pXMLDoc->InsertEndChild(pXMLDoc->NewDeclaration(DeclarationText));
    pXMLDoc->SetBOM(true);
    XMLDocLoaded = pXMLDoc->InsertEndChild(pXMLDoc->NewElement(root.c_str())) != nullptr;
    return XMLDocLoaded;
}

bool CXML::LoadFile(const CString& Filename) {
    NameOfXMLFile = Filename;
    if (!pXMLDoc) NewDocument();
    // Loading frees the nodes of the earlier document, so the index must let go of them first.
    Index.Clear();
    // NameOfXMLFile is already set when parsing fails, but SaveFile tests XMLDocLoaded and so does
    // not overwrite a file that could not be read.
    XMLDocLoaded = pXMLDoc->LoadFile(Filename.ToUtf8().c_str()) == tinyxml2::XML_SUCCESS;
    return XMLDocLoaded;
}

CString CXML::LoadError() const {
    CString text;
    if (pXMLDoc && pXMLDoc->Error())
        text.Format(L"%s at line %d", CString::FromUtf8(pXMLDoc->ErrorName()).toWChar(),
                    pXMLDoc->ErrorLineNum());
    return text;
}

bool CXML::SaveFile() {
    if (!pXMLDoc || !XMLDocLoaded || NameOfXMLFile.IsEmpty()) return false;
    const std::string path = NameOfXMLFile.ToUtf8();
    CAtomicFile file(path);
    // Commit comes last and runs only after a complete write, so a half-written document is not
    // committed.
    return file.Open(ModeFor(path)) && WriteDocument(file.Descriptor()) && file.Commit();
}

bool CXML::WriteDocument(int Descriptor) const {
    const int own = ::dup(Descriptor);  // the stream closes its own copy
    FILE* out = own < 0 ? nullptr : ::fdopen(own, "w");
    if (out == nullptr) {
        // When fdopen fails no stream owns the copy, so it has to be closed here.
        if (own >= 0) ::close(own);
        return false;
    }
    tinyxml2::XMLPrinter printer(out, false);
    pXMLDoc->Print(&printer);
    // The error flag must be read before fclose ends the stream. fclose also writes the last
    // buffered bytes, so its own result counts too, for example on a full disk. It stands first in
    // the test below so that the stream is closed even when written is false.
    const bool written = std::ferror(out) == 0;
    return std::fclose(out) == 0 && written;
}

mode_t CXML::ModeFor(const std::string& Path) const {
    return FileMode ? *FileMode : CAtomicFile::ExistingMode(Path, DefaultFileMode);
}

void CXML::NewDocument() {
    // Whitespace in texts is kept as it stands in the file; GetNodeValue trims it on reading. The
    // nodes of the old document die with it here, hence the cleared index.
    pXMLDoc = std::make_unique<XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    Index.Clear();
}

// ---------------------------------------------------------------- path operations

XMLElement* CXML::GetNode(int NumberLevels, const CString& Level1, const CString& Level2,
                          const CString& Level3, const CString& Level4, const CString& Level5) {
    const ElementPath path(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    if (!XMLDocLoaded || path.Count <= 0) return nullptr;
    // The walk starts at the document itself, so Level1 names the root element. A missing level
    // gives null and ends the loop.
    XMLNode* current = pXMLDoc.get();
    for (int k = 0; k < path.Count && current != nullptr; ++k)
        current = Index.Find(current, path.Names[k]);
    return current == nullptr ? nullptr : current->ToElement();
}

CString CXML::GetStringValue(int NumberLevels, const CString& Object, const CString& Level1,
                             const CString& Level2, const CString& Level3, const CString& Level4,
                             const CString& Level5) {
    // Object is a child of the last level: the two levels config and user with the Object name
    // read the text of config/user/name.
    XMLElement* end = GetNode(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    return end == nullptr ? CString() : GetNodeValue(Object, end->FirstChildElement());
}

bool CXML::IsValueExact(int NumberLevels, const CString& Object, const CString& Level1,
                        const CString& Level2, const CString& Level3, const CString& Level4,
                        const CString& Level5) {
    XMLElement* end = GetNode(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    // A missing value counts as exact. The raw bytes are tested here, without the trimming that
    // GetStringValue applies.
    const char* raw = end == nullptr ? nullptr : RawNodeValue(Object, end->FirstChildElement());
    CString value;
    return raw == nullptr || CString::FromUtf8Exact(raw, value);
}

int CXML::GetIntValue(int NumberLevels, const CString& Object, int defaultvalue,
                      const CString& Level1, const CString& Level2, const CString& Level3,
                      const CString& Level4, const CString& Level5) {
    const CString text =
        GetStringValue(NumberLevels, Object, Level1, Level2, Level3, Level4, Level5);
    if (text.IsEmpty()) return defaultvalue;
    try {
        return text.ToInt();
    } catch (const std::logic_error&) {  // no number, or outside 32 bits
        return defaultvalue;
    }
}

bool CXML::GetBoolValue(int NumberLevels, const CString& Object, bool defaultvalue,
                        const CString& Level1, const CString& Level2, const CString& Level3,
                        const CString& Level4, const CString& Level5) {
    CString text = GetStringValue(NumberLevels, Object, Level1, Level2, Level3, Level4, Level5);
    if (text.IsEmpty()) return defaultvalue;
    if (text == L"1") return true;
    text.MakeUpper();
    // A text that is present but unknown, such as 2 or on, gives false and not defaultvalue.
    return text == L"TRUE" || text == L"YES";
}

int CXML::GetEnumValue(int NumberLevels, const CString& Object, const CString* Enums,
                       int ArrayLength, int defaultvalue, const CString& Level1,
                       const CString& Level2, const CString& Level3, const CString& Level4,
                       const CString& Level5) {
    const CString text =
        GetStringValue(NumberLevels, Object, Level1, Level2, Level3, Level4, Level5);
    if (text.IsEmpty() || Enums == nullptr) return defaultvalue;
    // At least one entry is compared even when ArrayLength is 0, so Enums must point to one or
    // more. With equal entries the lowest index wins.
    for (int i = 0; i < std::max(ArrayLength, 1); ++i) {
        if (text == Enums[i]) return i;
    }
    return defaultvalue;
}

bool CXML::UpdateStringValue(int NumberLevels, const CString& Object, const CString& Value,
                             const CString& Level1, const CString& Level2, const CString& Level3,
                             const CString& Level4, const CString& Level5) {
    XMLElement* end = GetNode(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    return end != nullptr && UpdateNodeValue(Object, Value, end->FirstChildElement());
}

bool CXML::InsertStringValue(int NumberLevels, const CString& Object, const CString& Value,
                             const CString& Level1, const CString& Level2, const CString& Level3,
                             const CString& Level4, const CString& Level5) {
    XMLElement* end = GetNode(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    return end != nullptr && InsertNodeValue(Object, Value, end);
}

bool CXML::InsertNode(int NumberLevels, const CString& NodeName, const CString& Level1,
                      const CString& Level2, const CString& Level3, const CString& Level4,
                      const CString& Level5) {
    const ElementPath path(NumberLevels, Level1, Level2, Level3, Level4, Level5);
    if (!XMLDocLoaded || path.Count <= 0) return false;
    XMLElement* parent = Index.Find(pXMLDoc.get(), path.Names[0]);
    if (parent == nullptr) return false;
    // Looks for the first missing level. With levels a, b and c where b has no c, the new element
    // goes into b, and c itself is not created.
    for (int k = 1; k < path.Count; ++k) {
        XMLElement* child = Index.Find(parent, path.Names[k]);
        if (child == nullptr) return InsertNode(NodeName, parent);  // below the deepest found
        parent = child;
    }
    // Every level exists: only a fifth level receives the new element.
    return path.Count == ElementPath::MaxLevels && InsertNode(NodeName, parent);
}

// ---------------------------------------------------------------- node operations

CString CXML::GetNodeValue(const CString& Object, XMLElement* Node) {
    const char* raw = RawNodeValue(Object, Node);
    if (raw == nullptr) return CString();
    CString value = CString::FromUtf8(raw);
    value.Trim();
    return value;
}

const char* CXML::RawNodeValue(const CString& Object, XMLElement* Node) {
    const XMLElement* element = FindFrom(Node, Object.ToUtf8());
    if (element == nullptr || element->FirstChild() == nullptr) return nullptr;
    // The pointer refers to memory of the document and is valid only until that node changes or
    // goes away.
    return element->FirstChild()->Value();
}

bool CXML::UpdateNodeValue(const CString& Object, const CString& Value, XMLElement* Node) {
    XMLElement* element = FindFrom(Node, Object.ToUtf8());
    return element != nullptr && SetElementText(element, Value.ToUtf8());
}

bool CXML::InsertNodeValue(const CString& Object, const CString& Value, XMLElement* Node) {
    if (Node == nullptr) return false;
    if (!GetNodeValue(Object, Node->FirstChildElement()).IsEmpty())
        return UpdateNodeValue(Object, Value, Node->FirstChildElement());
    XMLElement* element = AppendElement(Node, Object.ToUtf8());
    if (element == nullptr) return false;
    return element->InsertEndChild(Node->GetDocument()->NewText(Value.ToUtf8().c_str())) != nullptr;
}

bool CXML::InsertNode(const CString& NodeName, XMLElement* Node) {
    if (Node == nullptr) return false;
    const std::string name = NodeName.ToUtf8();
    if (FindFrom(Node, name) != nullptr) return false;
    return AppendElement(Node, name) != nullptr;
}

bool CXML::CompareCStringChar(const CString& Value1, const char* Value2) {
    return Value2 != nullptr && Value1.ToUtf8() == Value2;
}

// ---------------------------------------------------------------- helpers

// The first element named Name among Node and its following siblings.
XMLElement* CXML::FindFrom(XMLElement* Node, const std::string& Name) {
    if (Node == nullptr) return nullptr;
    XMLNode* parent = Node->Parent();
    if (parent != nullptr) {
        // The first match under the parent settles the search when there is none or when Node is
        // the first element. Otherwise it may lie before Node: among a, b, a with Node at b it is
        // the first a, and only the loop below finds the second.
        XMLElement* first = Index.Find(parent, Name);
        if (first == nullptr || parent->FirstChildElement() == Node) return first;
    }
    for (; Node != nullptr; Node = Node->NextSiblingElement()) {
        if (Name == Node->Name()) return Node;
    }
    return nullptr;
}

XMLElement* CXML::AppendElement(XMLElement* Parent, const std::string& Name) {
    if (!IsElementName(Name)) return nullptr;
    XMLElement* element = Parent->GetDocument()->NewElement(Name.c_str());
    if (Parent->InsertEndChild(element) == nullptr) return nullptr;
    // The index has to hear of the new element, since later lookups by name go through it.
    Index.Appended(Parent, element);
    return element;
}
