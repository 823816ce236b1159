// Changes the server makes on the client's behalf: deleting a project file
// (0x34) and changing the user's password (0x41); the free disc space (0x05).
#include <cstring>
#include <string>

#include "Common/CLanguage.h"
#include "Common/Client/CLogData.h"
#include "Common/Client/CMaintenanceExchange.h"
#include "Common_Linux/CMessageQueue.h"

namespace {

// Builds the requests for deleting a file and changing a password, sends them over the shared
// connection and turns the status answer into log lines, notices and a result. Both put the byte
// lengths into a small header, append the texts without separators and encrypt the whole. The
// answer is read from Link's receive buffer, so it has to be evaluated before the next exchange on
// that connection. Each of the two keeps a flag that goes to PostErrorNotice on failure and is
// reset on success; the disc space reading keeps no state.
constexpr std::size_t DeleteHeader = 4;    // plaintext bytes before the names
constexpr std::size_t PasswordHeader = 6;  // plaintext bytes before the texts
// One byte is set aside for the zero that is sent after the names.
constexpr std::size_t MaxDeleteText = CPacketFrame::MaxEncryptedLong - DeleteHeader - 1;
constexpr std::size_t MaxPasswordText = CPacketFrame::MaxEncryptedShort - PasswordHeader;

// The plaintext holds passwords: it does not outlive the request.
void Wipe(std::uint8_t* Data, std::size_t Length) {
    // Writing through a volatile pointer keeps the compiler from dropping the loop as stores to
    // memory that nobody reads again.
    volatile std::uint8_t* p = Data;
    while (Length-- > 0) *p++ = 0;
}

}  // namespace

// --- 0x34 ----------------------------------------------------------------

bool CMaintenanceExchange::DeleteServerFile(const CString& Foldername, const CString& Filename) {
    if (!Link.Connected()) return false;
    const std::string text = Foldername.ToUtf8() + Filename.ToUtf8();
    // Tested before the copy, because plain is sized for exactly this maximum.
    if (text.size() > MaxDeleteText) return false;  // does not fit one frame
    std::uint8_t plain[DeleteHeader + MaxDeleteText + 1] = {};
    // The names follow each other without a separator, so these lengths are what tells them apart.
    // Folder "docs" and file "a.txt" give 4, 5 and the total 9; byte 0 stays zero.
    plain[1] = static_cast<std::uint8_t>(Foldername.GetLength());
    plain[2] = static_cast<std::uint8_t>(Filename.GetLength());
    plain[3] = static_cast<std::uint8_t>(text.size());
    std::memcpy(plain + DeleteHeader, text.data(), text.size());
    const std::size_t n = text.size();
    // The two lengths differ by the closing zero, which the cleared array already holds: for nine
    // bytes of names they are 14 and 13.
    if (!Link.EncryptedLongExchange(L"DeleteServerFile", PacketCommand::DeleteServerFile, plain,
                                    DeleteHeader + n + 1, DeleteHeader + n, true, false,
                                    CServerConnection::ExchangeTimeOut))
        return false;
    const unsigned int answer = CPacketFrame::StatusAnswerLength;
    CString line;
    if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Accepted)) {
        // Reset so that the next failed deletion can raise a notice again.
        FileDeleteErrorShowed = false;
        line.Format(L"%s '%s': %s\\%s", Language.Network_ServerFileDeleted.toWChar(),
                    Link.Identity().Projectname.toWChar(), Foldername.toWChar(),
                    Filename.toWChar());
        Link.PostLog(CServerConnection::Slashes(line), LoglevelInfo);
        return true;
    }
    if (CPacketFrame::HasStatus(Link.RX(), answer, PacketStatus::Refused)) {
        // The user may not write there: not tried again.
        line.Format(L"%s: '%s\\%s' - %s", Language.Network_DeletingServerFile.toWChar(),
                    Foldername.toWChar(), Filename.toWChar(),
                    Language.Error_NoWriteAccess.toWChar());
        Link.PostLog(CServerConnection::Slashes(line), LoglevelWarning);
        return true;
    }
    // Any status other than accepted or refused counts as a failure, and false tells the caller
    // that the file was not dealt with.
    line.Format(L"%s '%s': '%s\\%s' %s", Language.Network_ServerFileDeleted.toWChar(),
                Link.Identity().Projectname.toWChar(), Foldername.toWChar(), Filename.toWChar(),
                Language.Common_Failed.toWChar());
    line = CServerConnection::Slashes(line);
    Link.PostLog(line, LoglevelWarning);
    Link.PostErrorNotice(line, FileDeleteErrorShowed);
    return false;
}

// --- 0x41 ----------------------------------------------------------------

bool CMaintenanceExchange::ChangeUserPassword(const CString& PasswordOld,
                                              const CString& PasswordNew, const CString& Username,
                                              const CString& Projectname, CProject* pProject) {
    if (!Link.Connected()) return false;
    // This order of the texts has to match the order of the length bytes below.
    std::string text = PasswordOld.ToUtf8() + PasswordNew.ToUtf8() + Username.ToUtf8() +
                       Projectname.ToUtf8();
    if (text.size() > MaxPasswordText) {  // does not fit one frame
        // The joined text already holds both passwords, so it is cleared on this early way out as
        // well.
        Wipe(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
        return false;
    }
    std::uint8_t plain[PasswordHeader + MaxPasswordText] = {};
    // For "old1", "newer", "anna" and "Work" the bytes are 4, 5, 4 and 4 with the total 17, and 6
    // + 17 = 23 bytes are encrypted.
    plain[1] = static_cast<std::uint8_t>(PasswordOld.GetLength());
    plain[2] = static_cast<std::uint8_t>(PasswordNew.GetLength());
    plain[3] = static_cast<std::uint8_t>(Username.GetLength());
    plain[4] = static_cast<std::uint8_t>(Projectname.GetLength());
    plain[5] = static_cast<std::uint8_t>(text.size());
    std::memcpy(plain + PasswordHeader, text.data(), text.size());
    const std::size_t n = text.size();
    Wipe(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    std::uint8_t encrypted[CPacketFrame::MaxEncryptedShort];
    const std::size_t e =
        CPacketFrame::EncryptPayload(Link.SessionCipher(), plain, PasswordHeader + n,
                                     PasswordHeader + n, encrypted, sizeof encrypted);
    // Cleared before the result of the encryption is looked at and before anything is sent, so
    // that none of the returns below leaves the passwords on the stack.
    Wipe(plain, sizeof plain);
    const std::size_t length = CPacketFrame::BuildEncryptedShort(
        Link.TX(), PacketCommand::ChangeUserPassword, encrypted, e);
    unsigned int received = 0;
    // A zero from the encryption or from the frame builder ends the call before TXHandler runs, so
    // no incomplete request goes out.
    if (e == 0 || length == 0 ||
        !Link.TXHandler(Link.GetSocket(), L"ChangeUserPassword", PacketCommand::ChangeUserPassword,
                        static_cast<unsigned int>(length), CPacketFrame::StatusAnswerLength,
                        received, CServerConnection::ExchangeTimeOut, true, true))
        return false;
    CString line;
    // Built from project and user name only; the same text serves the success and the failure
    // report, which keeps both passwords out of the log.
    line.Format(L"%s, %s '%s', %s, %s", Language.Common_ChangePassword.toWChar(),
                Language.Common_Project.toWChar(), Projectname.toWChar(),
                Language.Label_Username.toWChar(), Username.toWChar());
    if (CPacketFrame::HasStatus(Link.RX(), CPacketFrame::StatusAnswerLength,
                                PacketStatus::Accepted)) {
        PasswordChangeErrorShowed = false;
        Link.PostLog(line, LoglevelWarning);
        if (Link.MessageQueue() != nullptr) {
            // The first message is posted for each successful change, the second only when there
            // is a project whose stored password has to follow.
            PostMessage(Link.MessageQueue(), MessagePasswordChangeDone, nullptr, nullptr);
            if (pProject != nullptr)
                PostMessage(Link.MessageQueue(), MessageUserPasswordChanged, pProject, nullptr);
        }
        return true;
    }
    CString failure;
    failure.Format(L"%s %s!", line.toWChar(), Language.Common_Failed.toWChar());
    Link.PostLog(failure, LoglevelWarning);
    // Reached when the server answered with something other than accepted; a failed exchange has
    // already returned above without this notice.
    Link.PostErrorNotice(failure, PasswordChangeErrorShowed);
    return false;
}

// --- 0x05 ----------------------------------------------------------------

unsigned int CMaintenanceExchange::GetDiscSpace() {
    // The fallback is 100, the same number as a completely free disc, so callers cannot tell a
    // failed reading from an empty disc by the value.
    if (!Link.SendShortRequest(L"GetDiscSpace", PacketCommand::GetDiscSpace,
                               CServerConnection::ReadingAnswerLength, true, false))
        return DiscSpaceUnknown;
    return Link.RX()[4];
}
