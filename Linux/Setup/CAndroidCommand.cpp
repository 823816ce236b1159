/*
 * Joins five values of the user's configuration into one text, draws it as a QR code and opens the
 * picture on the desktop. A missing value ends Run before it touches the picture. An overlong text
 * and a failed drawing both become an empty svg, which gives the same message as a failed write.
 */
#include "Linux/Setup/CAndroidCommand.h"

// Debian's library keeps its SVG rendering behind this switch.
#define QRCODEGEN_COMPAT
#include <qrcodegen/qrcodegen.hpp>

#include <unistd.h>

#include <stdexcept>

#include "Common_Linux/CAtomicFile.h"
#include "Linux/Setup/CCommandRunner.h"
#include "Linux/Setup/CSetupContext.h"
#include "Linux/Setup/CUserConfigFile.h"

const char* const CAndroidCommand::PictureFile = "AndroidClient.svg";

namespace {

constexpr int Border = 4;
constexpr mode_t PictureMode = 0600;

}  // namespace

bool CAndroidCommand::Run(CSetupContext& Context) {
    CUserConfigFile file;
    if (Context.AnswersHelp(1, {"Usage: ./vusksetup android <personal XML config file>"}) || !file.LoadArgument(Context)) return true;
    // Secret is used for the two values the picture holds in plain form; CClientConfigure reads
    // the same elements with Value to keep them encoded.
    const CString values[] = {file.Secret(L"GlobalKey"), file.Value(L"RelayServiceIdentifier"),
                              file.Value(L"Projectname"), file.Value(L"Username"),
                              file.Secret(L"Userpassword")};
    CString text;
    for (const CString& value : values) {
        if (value.IsEmpty()) {
            Context.Print("XML configuration inclomplete");
            return true;
        }
        text += value;
        text += L";";
    }
    std::string utf8 = text.ToUtf8();
    // The limit counts UTF-8 bytes, so an umlaut takes two; 1023 bytes still pass, 1024 do not.
    if (utf8.size() > MaxTextBytes) utf8.clear();  // would not reach the phone whole
    const std::string svg = utf8.empty() ? std::string() : Svg(utf8);
    const std::string picture = Context.Path(PictureFile);
    ::unlink(picture.c_str());  // never an earlier configuration's picture
    if (svg.empty() || !CAtomicFile::WriteWhole(picture, svg, PictureMode))
        Context.Print("Unable to write QR code graphic file");
    Context.Runner().Run("xdg-open AndroidClient.svg");
    return true;
}

std::string CAndroidCommand::Svg(const std::string& Text) {
    try {
        return qrcodegen::QrCode::encodeText(Text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM)
            .toSvgString(Border);
    } catch (const std::length_error&) {
        // encodeText reports a text too long for the largest QR code with data_too_long, which is
        // a std::length_error.
        return {};
    }
}
