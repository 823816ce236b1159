// The named options of a vusksetup command. Positions 1 to n-1 of the
// arguments (position 0 is the command word) are examined in order: an
// argument equal to an option name that is not the last argument takes the
// next argument as that option's value, and the scan moves on by one
// position only, so a value is itself examined as an option name. A later
// occurrence overwrites an earlier one; an option name in last position and
// arguments that are no option name are ignored; a missing option reads as
// the empty text.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CSetupOptions {
public:
    CSetupOptions(const std::vector<CString>& Arguments, std::initializer_list<const wchar_t*> Names);

    CString Get(const wchar_t* Name) const;

    // The decimal value of a short number text (an option value, a field of
    // a web answer): leading digits count, as atoi reads them; 0 when there
    // is no number or the text is longer than MaxNumberText characters.
    static constexpr int MaxNumberText = 9;
    static int Number(const CString& Text);

private:
    std::map<std::wstring, CString> Values;
};
