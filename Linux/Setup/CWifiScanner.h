// The wireless network scan behind `vusksetup wifi -scan`, through the
// Wireless Tools library: range information of the interface, then one
// scan. Tests derive from it to hand in scan results without a wireless
// card. Failures (no such interface, not a wireless one, no right to scan)
// all read as no networks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Common_Linux/CString.h"

class CWifiScanner {
public:
    virtual ~CWifiScanner() = default;

    // The network names (ESSIDs) in scan order, at most Limit, as the bytes
    // that came through the air: a name need not be UTF-8 (an old access
    // point sends Latin-1) and may hold control bytes. Hidden networks as
    // empty names, duplicates kept.
    virtual std::vector<std::string> Scan(const CString& Adapter, std::size_t Limit);
};
