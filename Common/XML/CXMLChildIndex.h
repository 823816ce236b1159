// Finds the first child element of a given name without walking all
// siblings each time. A parent gets a name table once a search has had to
// pass many of its children; small parents are simply searched in order.
// Documents here only grow by appending, so a table stays correct when
// every appended element is reported through Appended.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <unordered_map>

class CXMLChildIndex {
public:
    // The first child element of parent named name (exact bytes), or null.
    tinyxml2::XMLElement* Find(tinyxml2::XMLNode* parent, const std::string& name);
    // child was just appended as the last child element of parent.
    void Appended(const tinyxml2::XMLNode* parent, tinyxml2::XMLElement* child);
    // The document was replaced or emptied.
    void Clear();

private:
    // Children one search may pass before the parent gets a table: enough
    // that value elements (a handful of children each) never get one.
    static constexpr int ScanLimit = 16;

    using NameTable = std::unordered_map<std::string, tinyxml2::XMLElement*>;
    void Build(tinyxml2::XMLNode* parent);

    std::unordered_map<const tinyxml2::XMLNode*, NameTable> Tables;
};
