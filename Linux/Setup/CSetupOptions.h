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

private:
    std::map<std::wstring, CString> Values;
};
