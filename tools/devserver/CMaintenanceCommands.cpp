/*
 * Carries out the two requests that change something on the server, a file deletion and a new
 * password. Both take the same path: decrypt with the session key, split the text by the lengths
 * in the bytes ahead of it, check the fields against the session and the user, and only then act.
 * They work from the project index and user name that the login stored.
 */
#include "tools/devserver/CMaintenanceCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Common/CPacketFrame.h"
#include "Common/Client/CScanName.h"
#include "tools/devserver/CCommandContext.h"
#include "tools/devserver/CCommandTable.h"
#include "tools/devserver/CRequestText.h"

namespace {

// In both layouts the text lengths start at byte 1, followed by the byte at the Count offset,
// which ends the header: two lengths give 3 and 4, four lengths give 5 and 6.
constexpr std::size_t DeleteHeader = 4;
constexpr std::size_t DeleteCount = 3;
constexpr std::size_t PasswordHeader = 6;
constexpr std::size_t PasswordCount = 5;

// Removes the file; true when it is gone (also when it was not there).
bool RemoveProjectFile(const CCommandContext& Context, const CString& Folder,
                       const CString& File) {
    const CDevProject& project =
        Context.Server.Settings().Projects[Context.State.ProjectIndex - 1];
    const std::string path = CScanName::LocalPath(project.Folder.ToUtf8(), Folder, File);
    if (path.empty()) return false;
    struct stat st {};
    // Only ENOENT proves that the file is absent. Any other error, such as a folder that may not
    // be searched, leaves that open and counts as failure.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // lstat reports a symbolic link as a link, so links are left in place, as are folders.
    return S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0;
}

}  // namespace

void CMaintenanceCommands::Register(CCommandTable& Table) {
    Table.Add(PacketCommand::DeleteServerFile, DeleteServerFile, true);
    Table.Add(PacketCommand::ChangeUserPassword, ChangeUserPassword, true);
}

void CMaintenanceCommands::DeleteServerFile(CCommandContext& Context) {
    const std::uint8_t command = Context.Request.CommandID;
    std::vector<std::uint8_t> plain;
    CString text;
    std::vector<CString> names;
    // The order of the tests matters: plain is indexed only after Decrypt succeeded, and names
    // only after Split did.
    if (!CRequestText::Decrypt(Context, DeleteHeader, DeleteCount, 1, plain, text) ||
        !CRequestText::Split(text, {plain[1], plain[2]}, names) ||
        !CScanName::IsSafeFolderName(names[0]) || !CScanName::IsSafeFileName(names[1])) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    const CDevUser* user = Context.Server.Settings().FindUser(Context.State.Username);
    // Asked after the name checks, so MayWrite sees only folder names that passed them. A user no
    // longer found is refused in the same way.
    if (!user || !user->MayWrite(names[0])) {
        Context.Answer.Status(command, PacketStatus::Refused);
        return;
    }
    Context.Answer.Status(command, RemoveProjectFile(Context, names[0], names[1])
                                       ? PacketStatus::Accepted
                                       : PacketStatus::Failed);
}

void CMaintenanceCommands::ChangeUserPassword(CCommandContext& Context) {
    const std::uint8_t command = Context.Request.CommandID;
    CSessionState& state = Context.State;
    std::vector<std::uint8_t> plain;
    CString text;
    std::vector<CString> fields;  // old, new, user, project
    const bool parsed =
        CRequestText::Decrypt(Context, PasswordHeader, PasswordCount, 0, plain, text) &&
        CRequestText::Split(text, {plain[1], plain[2], plain[3], plain[4]}, fields);
    // These bytes include both passwords, so the buffer is zeroed as soon as the fields are split
    // off, also after a failed parse. Nothing below may read plain.
    std::fill(plain.begin(), plain.end(), 0);
    const CDevUser* user = Context.Server.Settings().FindUser(state.Username);
    // parsed has to be tested first, since fields may hold fewer than four entries otherwise. An
    // empty new password is turned down even when the old one is right.
    if (!parsed || !user || fields[2] != state.Username || fields[3] != state.Projectname ||
        fields[1].IsEmpty() || !Context.Server.CheckPassword(*user, fields[0])) {
        Context.Answer.Status(command, PacketStatus::Failed);
        return;
    }
    Context.Server.ChangePassword(*user, fields[1]);
    Context.Answer.Status(command, PacketStatus::Accepted);
}
