// The socket services of the dispatcher. They replace connection objects
// that belong to project and transfer threads, which wait while it happens.
#include <memory>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectHandler.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/CTransferFileData.h"
#include "Common/Client/ClientGlobals.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/MessageCallback.h"

namespace {

void PostError(const CString& text) { PostLogMessage(QueueOf(pMainDlg), text, LoglevelError); }

// A fresh protocol object for a transfer slot serving pProject.
std::unique_ptr<CNetzwerkHandling> NewSlotConnection(const CProject& project) {
    auto network = std::make_unique<CNetzwerkHandling>();
    network->SetSocket(new CSocketClass);
    network->SetProjectRootpath(project.Rootpath);
    network->SetDlgPointerForMessages(pMainDlg);
    network->SetGlobalKey(Config.GlobalKey);
    if (!network->Init()) return nullptr;
    return network;
}

}  // namespace

void OnMessageReInitSocket(CProject* pProject) {
    if (TerminateApp || pProject == nullptr || pProject->pNetwork == nullptr) return;
    CSocketClass* old = pProject->pNetwork->GetSocket();
    if (old == nullptr) return;
    for (auto* e = RunState.FirstProjectChain; e != nullptr; e = e->NextChainElement) {
        CProject* owner = e->ProjectHandler->GetProjectPointer();
        if (owner == nullptr || owner->pNetwork == nullptr || owner->pNetwork->GetSocket() != old)
            continue;
        // The protocol object never points at a freed socket, not even
        // for a moment: its keep-alive thread may look at it any time.
        auto* fresh = new CSocketClass;
        owner->pNetwork->SetSocket(fresh);
        delete old;
        if (!owner->pNetwork->Init()) {
            PostError(Language.Client_MainDlg_ErrorSocketReInit);
            return;
        }
        owner->Ready = true;
        pProject->pNewSocket = fresh;
        pProject->SocketRecreated = true;
        StopWakeup.Notify();  // the project's connection code waits for it
        return;  // one socket belongs to one protocol object
    }
}

void OnMessageCreateNewDataTransfer(CTransferFileDataIndex* pTransferFileDataIndex) {
    const unsigned int index = pTransferFileDataIndex->Index;
    delete pTransferFileDataIndex;
    if (index >= MaxTransferSlots) return;
    CTransferFileData& slot = TransferFileData[index];
    if (slot.pProject == nullptr) {
        slot.InitFailed = true;
    } else {
        delete slot.pNetwork.exchange(nullptr);
        auto network = NewSlotConnection(*slot.pProject.load());
        if (network) {
            slot.pNetwork = network.release();
            slot.InitFailed = false;
        } else {
            PostError(Language.Client_MainDlg_ErrorSocketInit);
            slot.InitFailed = true;
        }
    }
    slot.Done = true;
    TransferSlotsChanged.Notify();
}
