/*
 * Runs one scan through the Wireless Tools library and copies the names out of its linked result
 * list, which has to be freed here. Failures fall through to an empty list, and a socket that was
 * opened is closed on the way out.
 */
#include "Linux/Setup/CWifiScanner.h"

#include <iwlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void FreeResults(wireless_scan* Result) {
    while (Result) {
        wireless_scan* next = Result->next;
        std::free(Result);
        Result = next;
    }
}

std::string EssidOf(const wireless_scan& Result) {
    if (!Result.b.has_essid) return {};
    // Bounded by the array, so a name without a terminating zero is not read past its end.
    const std::size_t length = strnlen(Result.b.essid, sizeof Result.b.essid);
    return std::string(Result.b.essid, length);
}

}  // namespace

std::vector<std::string> CWifiScanner::Scan(const CString& Adapter, std::size_t Limit) {
    std::vector<std::string> names;
    // An interface name the kernel would cut short names another interface.
    std::string name = Adapter.ToUtf8();
    // IFNAMSIZ counts the terminating zero, hence >= and not >.
    if (name.empty() || name.size() >= IFNAMSIZ) return names;
    const int socket = iw_sockets_open();
    if (socket < 0) return names;
    iw_range range{};
    if (iw_get_range_info(socket, &name[0], &range) >= 0) {
        wireless_scan_head head{};
        if (iw_scan(socket, &name[0], range.we_version_compiled, &head) >= 0) {
            for (wireless_scan* r = head.result; r && names.size() < Limit; r = r->next)
                names.push_back(EssidOf(*r));
        }
        FreeResults(head.result);
    }
    iw_sockets_close(socket);
    return names;
}
