// A client configuration file for tests and benchmarks that run vuskclient:
// General elements as given, one section per project with its root folder
// inside the temporary folder, secrets encrypted as the client reads them,
// mode 0600 (others may not read the secrets).
//
//   const std::string path = WriteClientConfig(dir, {{"ServerAddress", "127.0.0.1"}},
//                                              {{"Docs", "alice", "s3cret"}});
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

struct ClientProjectEntry {
    std::string Name;             // project name; its root is <dir>/<Name>
    std::string Username;         // user on the server
    std::string Password;         // plain; written encrypted
    std::string LinuxUsername = "daemon";
    std::vector<std::string> FileFilters{};  // FilterFile1, FilterFile2, ...
};

// "<name>value</name>"
std::string XmlElement(const std::string& name, const std::string& value);
// The encrypted form of a password or key, as the configuration holds it.
std::string EncryptedSecret(const std::string& plain);
// Writes <dir>/client.xml and returns its path.
std::string WriteClientConfig(const TempDir& dir,
                              const std::vector<std::pair<std::string, std::string>>& general,
                              const std::vector<ClientProjectEntry>& projects);
