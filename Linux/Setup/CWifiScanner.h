// The wireless network scan behind `vusksetup wifi -scan`, through the
// Wireless Tools library: range information of the interface, then one
// scan. Tests derive from it to hand in scan results without a wireless
// card. Failures (no such interface, not a wireless one, no right to scan)
// all read as no networks.
#pragma once

#include <cstddef>
#include <vector>

#include "Common_Linux/CString.h"

class CWifiScanner {
public:
    virtual ~CWifiScanner() = default;

    // The network names (ESSIDs, decoded from UTF-8) in scan order, at most
    // Limit; hidden networks as empty names, duplicates kept.
    virtual std::vector<CString> Scan(const CString& Adapter, std::size_t Limit);
};
