// The socket services of the dispatcher. They replace connection objects
// that belong to project and transfer threads, which wait while it happens.
#include "Linux/Client/MessageCallback.h"

// Filled in with the protocol object: until then nothing has a socket to
// replace, and a transfer-slot request is answered as failed.
void OnMessageReInitSocket(CProject*) {}

void OnMessageCreateNewDataTransfer(CTransferFileDataIndex* pTransferFileDataIndex) {
    delete pTransferFileDataIndex;
}
