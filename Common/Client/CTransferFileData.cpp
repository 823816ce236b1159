/*
 * Defines the shared transfer slots and their wakeup; Reset itself does not notify
 * TransferSlotsChanged.
 */
#include "Common/Client/CTransferFileData.h"

CTransferFileData TransferFileData[MaxTransferSlots];
CWakeup TransferSlotsChanged;

void CTransferFileData::Reset(unsigned int SlotIndex) {
    Index = SlotIndex;
    InUse = false;
    Running = false;
    InitFailed = false;
    Done = false;
    pProject = nullptr;
    pNetwork = nullptr;
}
