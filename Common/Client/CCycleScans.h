// The four scans one synchronisation decides on, loaded from the state
// folder: the client's and the server's current scans and the baselines of
// both sides (a baseline that cannot be loaded counts as none), with the
// project's filters and the conflict-copy setting. The plan DecideSync makes
// from Inputs() points into this object, which must outlive it.
//
// Built and used by the project's worker thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Common/Client/CScanListing.h"
#include "Common/Client/CSyncDecisions.h"
#include "Common_Linux/CString.h"

class CCycleScans {
public:
    enum class CLoad { Loaded, NoServerScan, NoClientScan };

    CCycleScans(CSyncFilters Filters, bool ConflictCopies)
        : Filters(std::move(Filters)), ConflictCopies(ConflictCopies) {}

    // The current scans; both must load.
    CLoad Load(const CString& ClientScan, const CString& ServerScan);
    // Both current scans carry the same total hash: nothing to decide.
    bool TotalsEqual() const { return Server.TotalHash() == Client.TotalHash(); }
    // The baselines, each when it can be loaded.
    void LoadBaselines(const CString& ClientBaseline, const CString& ServerBaseline);
    CSyncInputs Inputs() const;
    // The current scans (client's, server's), moved out once no plan points
    // into them any more.
    std::pair<CScanListing, CScanListing> TakeScans() {
        return {std::move(Client), std::move(Server)};
    }
    // Entries of the server's scan that could not be read.
    const std::vector<std::string>& ServerFaults() const { return Server.Faults(); }

private:
    CSyncFilters Filters;
    bool ConflictCopies;
    CScanListing Client;
    CScanListing Server;
    CScanListing ClientOld;
    CScanListing ServerOld;
    bool ClientOldLoaded = false;
    bool ServerOldLoaded = false;
};
