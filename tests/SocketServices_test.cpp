// The dispatcher's socket services: a project's replacement socket (10003)
// and a transfer slot's protocol object (10008).
#include <gtest/gtest.h>

#include "Common/CLanguage.h"
#include "Common/Client/CConfig.h"
#include "Common/Client/CNetzwerkHandling.h"
#include "Common/Client/CProject.h"
#include "Common/Client/CProjectHandler.h"
#include "Common/Client/CRunState.h"
#include "Common/Client/CTransferFileData.h"
#include "Common_Linux/CMessageQueue.h"
#include "Common_Linux/CSocketClass.h"
#include "Linux/Client/MessageCallback.h"

namespace {

// Calls the callback directly, without a queue, so its effects can be checked as soon as this
// returns. The message lives on the stack and is valid only during the call. Index records are
// created with new and handed over to the callback.
void Dispatch(unsigned long id, void* payload) {
    StructMessageQueue message;
    message.MessageID = static_cast<long>(id);
    message.pData = payload;
    MessageCallback(&message);
}

// The caller owns the result until it is stored in a slot or in the project, where TearDown
// deletes it.
CNetzwerkHandling* NewNetwork() {
    auto* network = new CNetzwerkHandling;
    network->SetSocket(new CSocketClass);
    return network;
}

class SocketServices : public ::testing::Test {
protected:
    void SetUp() override {
        Language.Load(Language_EN);
        Project.Rootpath = L"/tmp";
        // The slots are global and outlive a test, so flags set by an earlier one must be cleared.
        for (unsigned int i = 0; i < 2; ++i) TransferFileData[i].Reset(i);
    }
    void TearDown() override {
        for (auto& slot : TransferFileData) {
            delete slot.pNetwork;
            slot.pNetwork = nullptr;
        }
        // The chain is a local variable of the test body and is already gone at this point, so the
        // global pointer to it must not stay.
        RunState.FirstProjectChain = nullptr;
        delete Project.pNetwork;
    }

    CProject Project;
};

TEST_F(SocketServices, SlotRequestReplacesTheSlotsProtocolObject) {
    CNetzwerkHandling* old = NewNetwork();
    TransferFileData[1].pNetwork = old;
    TransferFileData[1].pProject = &Project;
    // Set beforehand so that the false expected below can only come from the service.
    TransferFileData[1].InitFailed = true;
    Dispatch(MessageCreateNewDataTransfer, new CTransferFileDataIndex{1});
    EXPECT_TRUE(TransferFileData[1].Done);
    EXPECT_FALSE(TransferFileData[1].InitFailed);
    ASSERT_NE(TransferFileData[1].pNetwork, nullptr);
    EXPECT_NE(TransferFileData[1].pNetwork.load()->GetSocket(), nullptr);
    EXPECT_FALSE(TransferFileData[0].Done);  // the other slot is untouched
}

TEST_F(SocketServices, SlotRequestWithoutProjectOrValidIndex) {
    Dispatch(MessageCreateNewDataTransfer, new CTransferFileDataIndex{0});
    EXPECT_TRUE(TransferFileData[0].InitFailed);
    EXPECT_TRUE(TransferFileData[0].Done);
    EXPECT_EQ(TransferFileData[0].pNetwork, nullptr);

    // Index 2 is the first one past slots 0 and 1, so this tests the upper bound.
    Dispatch(MessageCreateNewDataTransfer, new CTransferFileDataIndex{2});  // ignored, record freed
    EXPECT_FALSE(TransferFileData[1].Done);
}

TEST_F(SocketServices, ReInitGivesTheProjectAFreshSocket) {
    Project.pNetwork = NewNetwork();
    CSocketClass* old = Project.pNetwork->GetSocket();
    CProjectHandler handler;
    handler.SetProjectPointer(&Project);
    CProjectHandlerChain chain;
    chain.ProjectHandler = &handler;
    // The project is linked into the global chain through a handler, as in the running client,
    // before the message is sent.
    RunState.FirstProjectChain = &chain;
    Project.Ready = false;

    Dispatch(MessageReInitSocket, &Project);
    EXPECT_TRUE(Project.Ready);
    EXPECT_TRUE(Project.SocketRecreated);
    // Both pointers name the same socket, so it must be deleted only once.
    EXPECT_EQ(Project.pNewSocket, Project.pNetwork->GetSocket());
    EXPECT_NE(Project.pNewSocket, nullptr);
    (void)old;  // deleted by the service
}

TEST_F(SocketServices, ReInitWithoutSocketDoesNothing) {
    Dispatch(MessageReInitSocket, &Project);  // no protocol object
    // The second stage: the protocol object exists now, so the service has to check its socket as
    // well. TearDown deletes the object.
    Project.pNetwork = new CNetzwerkHandling;   // protocol object without socket
    Dispatch(MessageReInitSocket, &Project);
    EXPECT_FALSE(Project.SocketRecreated);
    EXPECT_EQ(Project.pNetwork->GetSocket(), nullptr);
}

}  // namespace
