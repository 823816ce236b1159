/*
 * Holds the state that the connections of one server share and guards it against concurrent use.
 * Project claims and changed passwords each have their own mutex, while the configuration is read
 * through an atomic pointer without a lock. That pointer starts at the loaded configuration and
 * moves to an extended copy once a setup is accepted.
 */
#include "tools/devserver/CDevServerState.h"

#include <string>

namespace {

// Same length whatever the texts, so the comparison tells nothing by its time.
bool SameText(const CString& A, const CString& B) {
    const std::string a = A.ToUtf8();
    const std::string b = B.ToUtf8();
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    // A length mismatch has already set differ, so "ab" against "abc" fails although both compared
    // bytes match.
    for (std::size_t i = 0; i < a.size(); ++i) differ |= a[i] ^ (i < b.size() ? b[i] : 0);
    return differ == 0;
}

}  // namespace

CDevServerState::CDevServerState(const CDevServerConfig& Settings)
    : Configuration(Settings), Current(&Configuration), FaultPlan(Settings.Faults), Scan(Settings.StateFolder), Setup(Settings.Setup) {}

bool CDevServerState::ClaimProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    return Claimed.insert(Name.toString()).second;
}

void CDevServerState::ReleaseProject(const CString& Name) {
    std::lock_guard<std::mutex> guard(ClaimLock);
    Claimed.erase(Name.toString());
}

bool CDevServerState::AcceptSetup(const CDevAcceptedSetup& Accepted) {
    // Accept returns true to one caller at most, so Configured is assigned once and needs no mutex
    // here.
    if (!Setup.Accept(Accepted)) return false;
    Configured = std::make_unique<const CDevServerConfig>(CDevSetupState::Served(Configuration, Accepted));
    // The release store follows the finished copy and pairs with the acquire load in Settings(),
    // so a reader that sees the new pointer sees a complete configuration.
    Current.store(Configured.get(), std::memory_order_release);
    return true;
}

bool CDevServerState::CheckPassword(const CDevUser& User, const CString& Given) {
    std::lock_guard<std::mutex> guard(PasswordLock);
    const auto changed = ChangedPasswords.find(User.Name.toString());
    return SameText(changed == ChangedPasswords.end() ? User.Password : changed->second, Given);
}

void CDevServerState::ChangePassword(const CDevUser& User, const CString& Password) {
    std::lock_guard<std::mutex> guard(PasswordLock);
    ChangedPasswords[User.Name.toString()] = Password;
}
