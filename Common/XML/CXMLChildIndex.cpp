/*
 * Answers lookups from a parent's hash table once it has one and by a sibling walk before that;
 * emplace never overwrites, so both ways give the first element of a name.
 */
#include "Common/XML/CXMLChildIndex.h"

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

XMLElement* CXMLChildIndex::Find(XMLNode* parent, const std::string& name) {
    if (parent == nullptr) return nullptr;
    const auto table = Tables.find(parent);
    if (table != Tables.end()) {
        const auto hit = table->second.find(name);
        return hit == table->second.end() ? nullptr : hit->second;
    }
    int passed = 0;
    XMLElement* child = parent->FirstChildElement();
    while (child != nullptr && name != child->Name()) {
        child = child->NextSiblingElement();
        ++passed;
    }
    // Counts the children passed: a match on the 16th passes 15 and builds nothing, while a match
    // on the 17th builds the table for later searches.
    if (passed >= ScanLimit) Build(parent);
    return child;
}

void CXMLChildIndex::Appended(const XMLNode* parent, XMLElement* child) {
    const auto table = Tables.find(parent);
    if (table != Tables.end()) table->second.emplace(child->Name(), child);  // keeps an earlier one
}

void CXMLChildIndex::Clear() { Tables.clear(); }

void CXMLChildIndex::Build(XMLNode* parent) {
    NameTable& table = Tables[parent];
    for (XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        table.emplace(child->Name(), child);
    }
}
