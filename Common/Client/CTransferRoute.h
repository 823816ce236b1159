// Which way one file travels, by its size and the relay setting: small
// files at once over the project's own connection, very large ones through
// the web exchange when the server is reached through the relay, all others
// on a parallel transfer slot. A pure function, so the thresholds are tested
// without moving half a gigabyte.
#pragma once

enum class CTransferRoute { ProjectConnection, WebExchange, Slot };

class CTransferRouting {
public:
    static constexpr long long LargestOnProjectConnection = 32767;
    static constexpr long long LargestOnSlotWithRelay = 536870911;

    static CTransferRoute Choose(long long Filesize, bool RelayService) {
        if (Filesize <= LargestOnProjectConnection) return CTransferRoute::ProjectConnection;
        if (RelayService && Filesize > LargestOnSlotWithRelay) return CTransferRoute::WebExchange;
        return CTransferRoute::Slot;
    }
};
