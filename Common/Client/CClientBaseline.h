// The client's baseline a cycle leaves ("VUSK_Scanresult_<n>_<name>.xml.old"):
// the client's rescan, except for the client copies a read-only server
// folder would not take (CHoldReason::ReadOnly). Those were never
// synchronised: each keeps the entry the previous baseline gave it, or none
// when it gave none, so the next cycle still sees the client's change and
// the server's unchanged copy never replaces it.
//
// The file is written whole and put in place in one step, readable by the
// service only (CScanResultWriter), in the rescan's layout; its hashes stay
// the rescan's, since no one compares a baseline's hashes. Called by the
// project worker's thread.
#pragma once

#include <string>
#include <vector>

#include "Common/Client/CSyncRunner.h"
#include "Common_Linux/CString.h"

// Replaces Baseline by the rescan at Scan with the entries of HeldReadOnly
// kept as Baseline had them. False, with errno, when the rescan cannot be
// read or the new baseline cannot be written; Baseline is then as it was.
bool RenewClientBaseline(const CString& Scan, const CString& Baseline,
                         const std::vector<CSyncPath>& HeldReadOnly,
                         const std::string& Projectname, const std::string& Username);
