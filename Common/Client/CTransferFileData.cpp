#include "Common/Client/CTransferFileData.h"

CTransferFileData TransferFileData[2];

void CTransferFileData::Reset(unsigned int SlotIndex) {
    Index = SlotIndex;
    InUse = false;
    InitFailed = false;
    Done = false;
    pProject = nullptr;
    pNetwork = nullptr;
}
