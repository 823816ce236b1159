// The texts of the dev server's encrypted requests under the connection's
// session key (CPayloadText holds the layout rule). Used by every handler
// whose request carries names or passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/CPayloadText.h"
#include "Common_Linux/CString.h"

struct CCommandContext;

class CRequestText {
public:
    // CPayloadText::Decrypt of the request with the session key.
    static bool Decrypt(const CCommandContext& Context, std::size_t Header, std::size_t CountAt,
                        std::size_t Filler, std::vector<std::uint8_t>& Plain, CString& Text);
    static bool Split(const CString& Text, const std::vector<std::size_t>& Counts,
                      std::vector<CString>& Fields) {
        return CPayloadText::Split(Text, Counts, Fields);
    }
};
