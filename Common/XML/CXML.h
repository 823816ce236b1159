// One XML document whose values are addressed by element path: a value is
// the text of a named element below a chain of up to five named elements,
// the first of which is the root. At every level only the first element of
// a name counts. Values are never stored in attributes.
//
// Nothing here logs or throws: failures read as false, the empty text or the
// caller's default. One object is used by one thread at a time.
//
// Lookups by name are answered from a per-parent name table, so walking or
// building n siblings ("File1" ... "Filen") costs O(n) in all. The tables
// follow every change made through this class; elements handed out by
// GetNode are for reading and must not be removed, renamed or moved.
#pragma once

#include <sys/types.h>
#include <tinyxml2.h>

#include <memory>
#include <optional>
#include <string>

#include "Common/XML/CXMLChildIndex.h"
#include "Common_Linux/CString.h"

class CXML {
public:
    static constexpr mode_t DefaultFileMode = 0644;  // files that do not exist yet
    static constexpr mode_t OwnerOnlyMode = 0600;    // files that hold keys or passwords

    CXML();
    ~CXML();
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;

    // A document with the declaration and an empty root, marked to be saved
    // with a byte-order mark. The file on disc is replaced at once by the
    // declaration line alone; the rest reaches it only through SaveFile.
    bool CreateNewFile(const CString& Filename, const CString& RootNodeName);
    bool LoadFile(const CString& Filename);
    // Replaces the file atomically: readers and crashes only ever see the
    // old or the complete new document. Keeps the permission bits of the
    // file it replaces unless SetFileMode chose others.
    bool SaveFile();
    // Permission bits for every file this object writes from now on,
    // whatever the replaced file had (OwnerOnlyMode for secrets).
    void SetFileMode(mode_t Mode) { FileMode = Mode; }

    bool IsLoaded() const { return XMLDocLoaded; }
    // Why the last LoadFile failed as XML ("XML_ERROR_MISMATCHED_ELEMENT at
    // line 3"); empty when it did not.
    CString LoadError() const;
    const CString& GetFileName() const { return NameOfXMLFile; }

    // Path operations: the first NumberLevels (at most five) level names are
    // used, Level1 naming the root; Object names a value element among the
    // children of the element at the end of the path.
    tinyxml2::XMLElement* GetNode(int NumberLevels, const CString& Level1,
                                  const CString& Level2 = CString(),
                                  const CString& Level3 = CString(),
                                  const CString& Level4 = CString(),
                                  const CString& Level5 = CString());
    CString GetStringValue(int NumberLevels, const CString& Object, const CString& Level1,
                           const CString& Level2 = CString(), const CString& Level3 = CString(),
                           const CString& Level4 = CString(), const CString& Level5 = CString());
    // Whether the value GetStringValue reads converts from the document's
    // bytes exactly (an absent value does); false when its text is not
    // valid UTF-8, which the reading would cut short at the fault.
    bool IsValueExact(int NumberLevels, const CString& Object, const CString& Level1,
                      const CString& Level2 = CString(), const CString& Level3 = CString(),
                      const CString& Level4 = CString(), const CString& Level5 = CString());
    int GetIntValue(int NumberLevels, const CString& Object, int defaultvalue,
                    const CString& Level1, const CString& Level2 = CString(),
                    const CString& Level3 = CString(), const CString& Level4 = CString(),
                    const CString& Level5 = CString());
    bool GetBoolValue(int NumberLevels, const CString& Object, bool defaultvalue,
                      const CString& Level1, const CString& Level2 = CString(),
                      const CString& Level3 = CString(), const CString& Level4 = CString(),
                      const CString& Level5 = CString());
    // Index of the first entry of Enums equal to the value (at least the
    // first entry is always compared).
    int GetEnumValue(int NumberLevels, const CString& Object, const CString* Enums,
                     int ArrayLength, int defaultvalue, const CString& Level1,
                     const CString& Level2 = CString(), const CString& Level3 = CString(),
                     const CString& Level4 = CString(), const CString& Level5 = CString());
    // Replaces the text of an existing value element; adds nothing.
    bool UpdateStringValue(int NumberLevels, const CString& Object, const CString& Value,
                           const CString& Level1, const CString& Level2 = CString(),
                           const CString& Level3 = CString(), const CString& Level4 = CString(),
                           const CString& Level5 = CString());
    // Replaces a non-empty value, otherwise appends a new value element
    // (also after an existing empty one, which reads keep finding first).
    bool InsertStringValue(int NumberLevels, const CString& Object, const CString& Value,
                           const CString& Level1, const CString& Level2 = CString(),
                           const CString& Level3 = CString(), const CString& Level4 = CString(),
                           const CString& Level5 = CString());
    // Adds NodeName below the deepest element found along the path; the
    // level at NumberLevels is the one whose presence is tested (NodeName
    // itself or the empty text). With all levels present, only a fifth
    // level gets a child.
    bool InsertNode(int NumberLevels, const CString& NodeName, const CString& Level1,
                    const CString& Level2 = CString(), const CString& Level3 = CString(),
                    const CString& Level4 = CString(), const CString& Level5 = CString());

    // Node operations: GetNodeValue and UpdateNodeValue look at Node and its
    // following siblings, InsertNodeValue at the children of Node.
    CString GetNodeValue(const CString& Object, tinyxml2::XMLElement* Node);
    bool UpdateNodeValue(const CString& Object, const CString& Value, tinyxml2::XMLElement* Node);
    bool InsertNodeValue(const CString& Object, const CString& Value, tinyxml2::XMLElement* Node);
    // Appends NodeName as the last child of Node unless Node or one of its
    // following siblings already bears that name.
    bool InsertNode(const CString& NodeName, tinyxml2::XMLElement* Node);

    // The UTF-8 form of Value1 equals the bytes of Value2 exactly.
    static bool CompareCStringChar(const CString& Value1, const char* Value2);

private:
    struct ElementPath;

    tinyxml2::XMLElement* FindFrom(tinyxml2::XMLElement* Node, const std::string& Name);
    // The raw text of the value element Object among Node and its following
    // siblings; null when there is none.
    const char* RawNodeValue(const CString& Object, tinyxml2::XMLElement* Node);
    tinyxml2::XMLElement* AppendElement(tinyxml2::XMLElement* Parent, const std::string& Name);
    bool WriteDocument(int Descriptor) const;
    mode_t ModeFor(const std::string& Path) const;
    void NewDocument();

    std::unique_ptr<tinyxml2::XMLDocument> pXMLDoc;
    CString NameOfXMLFile;
    bool XMLDocLoaded = false;
    std::optional<mode_t> FileMode;
    CXMLChildIndex Index;
};
