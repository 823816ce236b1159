// Text from outside (server answers, file and folder names, web answers)
// made safe for one log line: a control character can neither end the line
// early nor reach a terminal as a command. The log sink applies it to every
// line it writes, so no caller has to remember it; callers that name raw
// bytes (a file name that is not UTF-8) use it to build their text.
//
// Pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <string>

class CEscapedText {
public:
    // The bytes with every C0 control (0x00-0x1F), DEL (0x7F), every byte of
    // a C1 control (U+0080-U+009F, two bytes in UTF-8) and every byte that is
    // not part of a valid UTF-8 sequence written as "\xNN" (two lower-case
    // hex digits). Everything else, backslashes included, stays as it is, so
    // the result is valid UTF-8 without control characters.
    static std::string Escape(const std::string& Bytes);

    // Length of the valid UTF-8 sequence at Bytes[0] (1 to 4), or 0 when it
    // is not one: overlong forms, surrogates, code points above U+10FFFF and
    // cut-off sequences are not.
    static std::size_t SequenceLength(const unsigned char* Bytes, std::size_t Available);
};
