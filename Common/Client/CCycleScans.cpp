/*
 * Loads the scans of both sides and hands them out as one set of inputs, in which a baseline that
 * failed to load becomes a null pointer.
 */
#include "Common/Client/CCycleScans.h"

CCycleScans::CLoad CCycleScans::Load(const CString& ClientScan, const CString& ServerScan) {
    // Server first: when both scans are unreadable, the result is NoServerScan.
    if (!Server.Load(ServerScan, true)) return CLoad::NoServerScan;
    if (!Client.Load(ClientScan, false)) return CLoad::NoClientScan;
    return CLoad::Loaded;
}

void CCycleScans::LoadBaselines(const CString& ClientBaseline, const CString& ServerBaseline) {
    ServerOldLoaded = ServerOld.Load(ServerBaseline, true);
    ClientOldLoaded = ClientOld.Load(ClientBaseline, false);
}

CSyncInputs CCycleScans::Inputs() const {
    return {Client,  Server, ClientOldLoaded ? &ClientOld : nullptr,
            ServerOldLoaded ? &ServerOld : nullptr, Filters, ConflictCopies};
}
