// `vusksetup android <user configuration file>`: the Android client's
// configuration ("key;identifier;project;user;password;") as a QR code in
// "AndroidClient.svg", shown with the desktop's picture viewer. The picture
// holds the plain global key and password, so it is written for its owner
// only (0600), replacing an earlier one.
#pragma once

#include <string>

#include "Common_Linux/CString.h"

class CSetupContext;

class CAndroidCommand {
public:
    static const char* const PictureFile;  // "AndroidClient.svg"
    static constexpr std::size_t MaxTextBytes = 1023;

    static bool Run(CSetupContext& Context);
    // The QR code (level MEDIUM) of Text as SVG with a border of 4 modules;
    // empty when Text does not fit a QR code.
    static std::string Svg(const std::string& Text);
};
