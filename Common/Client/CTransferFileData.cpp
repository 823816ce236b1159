#include "Common/Client/CTransferFileData.h"

CTransferFileData TransferFileData[2];
CWakeup TransferSlotsChanged;

void CTransferFileData::Reset(unsigned int SlotIndex) {
    Index = SlotIndex;
    InUse = false;
    InitFailed = false;
    Done = false;
    pProject = nullptr;
    pNetwork = nullptr;
}
