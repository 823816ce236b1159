// Which handler answers which command ID. Each group of commands registers
// its handlers (CConnectionCommands, CLoginCommands, ...); a command that
// needs a login is answered with the failure status 0x00 0x00 before it.
#pragma once

#include <array>
#include <cstdint>

struct CCommandContext;
using CCommandHandler = void (*)(CCommandContext& Context);

class CCommandTable {
public:
    struct Entry {
        CCommandHandler Run = nullptr;
        bool NeedsLogin = false;
    };

    void Add(std::uint8_t Command, CCommandHandler Run, bool NeedsLogin);
    // Null for a command without a handler.
    const Entry* Find(std::uint8_t Command) const;

    // Every command the dev server answers.
    static const CCommandTable& Standard();

private:
    std::array<Entry, 256> Entries{};
};
