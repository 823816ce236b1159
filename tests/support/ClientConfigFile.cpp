/*
 * Builds the client's XML configuration as one string from the inside out: single elements are
 * joined into a General element and numbered project sections, which are then written to
 * client.xml in the temporary folder. Project passwords are encrypted on the way.
 */
#include "support/ClientConfigFile.h"

#include <sys/stat.h>

#include "Common/Crypto/UserPassword.h"

// The value goes in unescaped, which lets finished elements be nested as a value; plain text
// passed here must hold no & or <.
std::string XmlElement(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string EncryptedSecret(const std::string& plain) {
    return EncryptUserpassword(CString::FromUtf8(plain)).ToUtf8();
}

// Values in general are written as given, so a caller encrypts secrets there with EncryptedSecret.
std::string WriteClientConfig(const TempDir& dir,
                              const std::vector<std::pair<std::string, std::string>>& general,
                              const std::vector<ClientProjectEntry>& projects) {
    std::string generalText;
    for (const auto& [name, value] : general) generalText += XmlElement(name, value);
    std::string sections;
    int n = 0;
    for (const auto& p : projects) {
        std::string filters;
        for (std::size_t i = 0; i < p.FileFilters.size(); ++i)
            filters += XmlElement("FilterFile" + std::to_string(i + 1), p.FileFilters[i]);
        // Raised before use, so the first entry becomes Project1.
        sections += XmlElement("Project" + std::to_string(++n),
                               XmlElement("Projectname", p.Name) +
                                   XmlElement("Rootpath", dir.Path() + "/" + p.Name) +
                                   XmlElement("Username", p.Username) +
                                   XmlElement("LinuxUsername", p.LinuxUsername) +
                                   XmlElement("Userpassword", EncryptedSecret(p.Password)) +
                                   filters);
    }
    dir.WriteFile("client.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZelvaneClient_Config>" +
                                    XmlElement("General", generalText) + sections +
                                    "</ZelvaneClient_Config>\n");
    const std::string path = dir.Path() + "/client.xml";
    ::chmod(path.c_str(), 0600);
    return path;
}
