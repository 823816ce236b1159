// The bytes the dev server sends back for one request, and whether it closes
// the connection afterwards. Most answers are one answer frame; later
// commands (file data) may append more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/devserver/CFaultPlan.h"

class CAnswer {
public:
    std::vector<std::uint8_t> Bytes;  // sent as they stand; empty: no answer
    bool CloseConnection = false;     // close once Bytes are sent

    void Clear();
    // Appends an answer frame (payloads above 255 bytes are cut to 255).
    void Frame(std::uint8_t Command, const std::uint8_t* Payload, std::size_t Length);
    void Status(std::uint8_t Command, const std::uint8_t Status[2]);
    // Appends bytes built elsewhere (frames of the shared codec).
    void Append(const std::uint8_t* Data, std::size_t Length);
    // Applies an answer fault to the first frame.
    void Spoil(CFaultKind Kind);
};
