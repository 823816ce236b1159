// A client configuration file written with chosen General values and
// project sections, then loaded (LoadConfig) into the process's Config,
// with or without the log lines the load posts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Common/Client/CConfig.h"
#include "Common/Client/CProject.h"
#include "Common/Crypto/UserPassword.h"
#include "Linux/Client/LoadConfig.h"
#include "support/ClientConfigFile.h"
#include "support/QueueRecorder.h"
#include "support/TempDir.h"

inline std::string Element(const std::string& name, const std::string& value) { return XmlElement(name, value); }

inline std::string Encoded(const char* plain) { return EncryptUserpassword(CString::FromUtf8(plain)).ToUtf8(); }

// The five required values of a project section, each replaceable.
struct ProjectValues {
    std::string Projectname = "Documents";
    std::string Rootpath = "/home/anna/Dokumente";
    std::string Username = "anna";
    std::string LinuxUsername = "daemon";
    std::string Userpassword = Encoded("s3cret");
    std::string Extra;  // further elements, e.g. filters

    std::string Section(int n) const {
        const std::string name = "Project" + std::to_string(n);
        return Element(name, Element("Projectname", Projectname) + Element("Rootpath", Rootpath) +
                                 Element("Username", Username) +
                                 Element("LinuxUsername", LinuxUsername) +
                                 Element("Userpassword", Userpassword) + Extra);
    }
};

class LoadConfigTest : public ::testing::Test {
protected:
    // Writes the file with the given General content and sections and loads it.
    void Load(const std::string& general, const std::string& sections = "") {
        Dir.WriteFile("ZelvaneClient.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<ZelvaneClient_Config>\n" +
                                               Element("General", general) + "\n" + sections +
                                               "</ZelvaneClient_Config>\n");
        LoadConfig(CString::FromUtf8(Path()));
    }
    // Load, and the log lines it posted.
    std::vector<std::string> LoadLogged(const std::string& general, const std::string& sections) {
        QueueRecorder log(Dir.Path(), ++QueueNumber);
        Dir.WriteFile("ZelvaneClient.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<ZelvaneClient_Config>\n" +
                                               Element("General", general) + "\n" + sections +
                                               "</ZelvaneClient_Config>\n");
        ::chmod(Path().c_str(), FileMode);
        LoadConfig(CString::FromUtf8(Path()), log.Dialog.m_hWnd);
        return QueueRecorder::LogTexts(log.Take());
    }
    std::string Path() const { return Dir.Path() + "/ZelvaneClient.xml"; }
    static std::string Projectnames() {
        std::string names;
        for (CProject* p = Config.FirstProject; p; p = p->NextProject) names += p->Projectname.ToUtf8() + ";";
        return names;
    }

    TempDir Dir;
    int QueueNumber = 20;
    mode_t FileMode = 0600;  // the file holds secrets; others reading it is warned about
};
