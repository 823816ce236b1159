/*
 * Collects option values in one pass over the arguments and reads short numbers without letting a
 * bad text throw.
 */
#include "Linux/Setup/CSetupOptions.h"

#include <stdexcept>

CSetupOptions::CSetupOptions(const std::vector<CString>& Arguments,
                             std::initializer_list<const wchar_t*> Names) {
    // Written as i + 1 < size because size - 1 would wrap around for an empty list.
    for (std::size_t i = 1; i + 1 < Arguments.size(); ++i) {
        for (const wchar_t* name : Names) {
            if (Arguments[i] == name) Values[name] = Arguments[i + 1];
        }
    }
}

CString CSetupOptions::Get(const wchar_t* Name) const {
    const auto found = Values.find(Name);
    return found == Values.end() ? CString() : found->second;
}

int CSetupOptions::Number(const CString& Text) {
    // Nine digits, at most 999999999, fit a 32-bit int.
    if (Text.GetLength() > MaxNumberText) return 0;
    try {
        return Text.ToInt();
    } catch (const std::logic_error&) {
        return 0;
    }
}
