// The baselines a complete synchronisation cycle leaves for the next one
// ("VUSK_Scanresult_<n>_<name>.xml.old", "VUSK_Server_<n>_<name>.xml.old"):
// for each side, only what this cycle synchronised. File by file:
// - a file the cycle moved (transferred either way, deleted on either
//   side, downloaded back), and on the client a conflict copy it made:
//   the entry of the side's closing rescan, which shows the result;
// - a client copy a read-only server folder would not take: never
//   synchronised, it keeps the entry the previous client baseline gave it,
//   or none when it gave none (so the next cycle still sees the client's
//   change, and the server's unchanged copy never replaces it);
// - every other file: the entry of the side's scan the cycle decided on,
//   or none when that scan did not list it, whatever the rescan shows. An
//   edit saved on either side while the cycle ran was not synchronised;
//   recorded as if it had been, the next cycle would see neither side
//   changed and let the later time win, without a conflict copy.
// Where that is exactly the rescan (nothing changed behind the cycle's
// back), the rescan's file is copied byte for byte; otherwise the new
// baseline is written whole in the scans' layout, the server's with its
// sizes and read-only folders, the hashes those of the rescan (no one
// compares a baseline's hashes). Entries of the server's scan that could
// not be read are left out of a written baseline: not listed, they count
// as changed, which never deletes.
//
// The cycle's scans are moved in after the decisions (Decided), what the
// run moved after it (Ran); Renew writes one side. Either step replaces the
// baseline in one step, readable by the service only; on failure (errno
// set) the old one stays. Used by the project worker's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncRunner.h"
#include "Common_Linux/CString.h"

class CCycleBaselines {
public:
    enum class Side { Client, Server };

    // The scans the cycle's decisions were taken on, of both sides.
    void Decided(CScanListing Client, CScanListing Server);
    // What the run moved, and the client copies held back for a read-only
    // server folder.
    void Ran(const std::vector<CSyncMove>& Moved, const std::vector<CSyncPath>& HeldReadOnly);
    // Back to "no decision taken" (a cycle without a synchronisation).
    void Forget();
    bool Known() const { return First[0].has_value(); }

    // The side's new baseline: Rescan with every entry this cycle did not
    // synchronise put back as described above; Old: the side's previous
    // baseline (null: not loaded). Differs: whether it is not the rescan.
    // Only after Decided.
    CScanListing Build(Side Which, const CScanListing& Rescan, const CScanListing* Old,
                       bool& Differs) const;
    // Replaces the side's Baseline file by the baseline built from the
    // rescan at Rescan. False, with errno, when the rescan cannot be read
    // or the baseline cannot be written.
    bool Renew(Side Which, const CString& Rescan, const CString& Baseline,
               const std::string& Projectname, const std::string& Username) const;

private:
    std::optional<CScanListing> First[2];  // by Side
    std::vector<CSyncMove> Moves;
    std::vector<CSyncPath> ReadOnly;
};
