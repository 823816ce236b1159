/*
 * Describes a server as XML, runs it as a child process and ends it again. Projects, users, faults
 * and settings are only collected until Start writes them to the configuration file, spawns the
 * program and reads its ports from the lines it announces on standard output. Two pipes tie the
 * processes together: one carries those announcements, and closing the other tells the server to
 * end. The destructor calls Stop, as does Start when a server is still running or the new one does
 * not come up.
 */
#include "support/DevServer.h"

#include <signal.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/LineReader.h"

extern char** environ;

namespace {

constexpr auto StartTimeout = std::chrono::seconds(10);
constexpr auto StopPatience = std::chrono::seconds(5);

// The names go into the configuration as the Kind of a fault, so they must match what the server
// reads. The switch has no default, which lets the compiler warn about an enumerator without a
// name.
const char* KindName(DevServer::Fault Kind) {
    switch (Kind) {
        case DevServer::Fault::WrongChecksum: return "WrongChecksum";
        case DevServer::Fault::WrongCommandID: return "WrongCommandID";
        case DevServer::Fault::NoAnswer: return "NoAnswer";
        case DevServer::Fault::Drop: return "Drop";
        case DevServer::Fault::BackupRunning: return "BackupRunning";
        case DevServer::Fault::RefuseParallelSync: return "RefuseParallelSync";
        case DevServer::Fault::RefuseNoMoreClients: return "RefuseNoMoreClients";
        case DevServer::Fault::ChunkWrongMD5: return "ChunkWrongMD5";
        case DevServer::Fault::NeverReady: return "NeverReady";
        case DevServer::Fault::ReadyBeforeChunk: return "ReadyBeforeChunk";
        case DevServer::Fault::DropInFile: return "DropInFile";
        case DevServer::Fault::ScanNotXML: return "ScanNotXML";
        case DevServer::Fault::NoDiscSpace: return "NoDiscSpace";
        case DevServer::Fault::RejectChunk: return "RejectChunk";
    }
    return "";
}

// Reads the input once and appends to a separate string, so the & of a replacement is not escaped
// a second time.
std::string Escaped(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Element(const std::string& Name, const std::string& Value) {
    return "<" + Name + ">" + Escaped(Value) + "</" + Name + ">";
}

}  // namespace

DevServer::DevServer() = default;

DevServer::~DevServer() { Stop(); }

std::string DevServer::Binary() {
    return std::string(ZELVANE_BINARY_DIR) + "/tools/devserver/zelvane-devserver";
}

std::string DevServer::AddProject(const std::string& Name) {
    // Folders are named by number, so the project name need not be usable as a path. The count
    // includes projects added with a folder of their own: after one of those, the next goes to
    // projects/2.
    const std::string folder = Temp.Path() + "/projects/" + std::to_string(Projects.size() + 1);
    std::filesystem::create_directories(folder);
    AddProject(Name, folder);
    return folder;
}

void DevServer::AddProject(const std::string& Name, const std::string& Folder) {
    Projects.emplace_back(Name, Folder);
}

void DevServer::AddUser(const std::string& Name, const std::string& Password,
                        const std::vector<std::string>& Projects,
                        const std::vector<std::string>& ReadOnlyFolders) {
    Users.push_back({Name, Password, Projects, ReadOnlyFolders});
}

void DevServer::AddFault(Fault Kind, std::uint8_t Command, int Times) {
    Faults.push_back({Kind, Command, Times});
}

std::string DevServer::ProjectFolder(const std::string& Name) const {
    for (const auto& project : Projects)
        if (project.first == Name) return project.second;
    throw std::runtime_error("no project " + Name);
}

void DevServer::WriteProjectFile(const std::string& Project, const std::string& Relative,
                                 const std::string& Bytes) const {
    const std::filesystem::path path = std::filesystem::path(ProjectFolder(Project)) / Relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << Bytes;
}

void DevServer::WriteConfig() const {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevServer>\n";
    xml << "<Listen>" << Element("Address", Address())
        << Element("Port", std::to_string(Options.Port))
        << Element("MaxConnections", std::to_string(Options.MaxConnections))
        << Element("IdleTimeoutMs", std::to_string(Options.IdleTimeoutMs))
        << Element("FrameTimeoutMs", std::to_string(Options.FrameTimeoutMs)) << "</Listen>\n";
    xml << Element("GlobalKey", Options.GlobalKey) << Element("StateFolder", Temp.Path() + "/state")
        << Element("ExternalIP", Options.ExternalIP)
        << Element("Temperature", std::to_string(Options.Temperature))
        << Element("DiscSpace", std::to_string(Options.DiscSpace))
        << Element("RescanDelayMs", std::to_string(Options.RescanDelayMs))
        << Element("RescanGate", Options.RescanGate)
        << Element("RescanGateFrom", std::to_string(Options.RescanGateFrom)) << "\n<Projects>";
    for (std::size_t i = 0; i < Projects.size(); ++i) {
        const std::string tag = "Project" + std::to_string(i + 1);
        xml << "<" << tag << ">" << Element("Name", Projects[i].first)
            << Element("Folder", Projects[i].second) << "</" << tag << ">";
    }
    xml << "</Projects>\n<Users>";
    for (std::size_t i = 0; i < Users.size(); ++i) {
        const std::string tag = "User" + std::to_string(i + 1);
        xml << "<" << tag << ">" << Element("Name", Users[i].Name)
            << Element("Password", Users[i].Password) << "<Projects>";
        for (std::size_t p = 0; p < Users[i].Projects.size(); ++p)
            xml << Element("Project" + std::to_string(p + 1), Users[i].Projects[p]);
        xml << "</Projects><ReadOnlyFolders>";
        for (std::size_t f = 0; f < Users[i].ReadOnlyFolders.size(); ++f)
            xml << Element("Folder" + std::to_string(f + 1), Users[i].ReadOnlyFolders[f]);
        xml << "</ReadOnlyFolders></" << tag << ">";
    }
    xml << "</Users>\n<Faults>";
    for (std::size_t i = 0; i < Faults.size(); ++i) {
        const std::string tag = "Fault" + std::to_string(i + 1);
        xml << "<" << tag << ">" << Element("Kind", KindName(Faults[i].Kind));
        // Command 0 is expressed by leaving the element out, whereas Times 0 is written.
        if (Faults[i].Command != 0) xml << Element("Command", std::to_string(Faults[i].Command));
        xml << Element("Times", std::to_string(Faults[i].Times)) << "</" << tag << ">";
    }
    xml << "</Faults>\n";
    if (!Options.RelayIdentifier.empty())
        xml << "<Relay>" << Element("Identifier", Options.RelayIdentifier) << "</Relay>\n";
    if (!Options.PrepackedFolder.empty()) xml << Element("Prepacked", Options.PrepackedFolder);
    if (!Options.ExchangeFolder.empty())
        xml << "<Exchange>" << Element("Folder", Options.ExchangeFolder)
            << Element("Identifier", Options.ExchangeIdentifier) << "</Exchange>\n";
    // The names become tags unescaped, so they must be valid XML names; only the texts are
    // escaped.
    if (!Options.Setup.empty()) {
        xml << "<Setup>";
        for (const auto& [name, text] : Options.Setup) xml << Element(name, text);
        xml << "</Setup>\n";
    }
    xml << "</DevServer>\n";
    std::ofstream(ConfigFile(), std::ios::binary | std::ios::trunc) << xml.str();
    ::chmod(ConfigFile().c_str(), 0600);  // it holds the users' passwords
}

void DevServer::Start() {
    // A second Start would otherwise overwrite Child and both descriptors, leaving the old process
    // with nobody to reap it.
    if (Running()) Stop();
    WriteConfig();
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's ends out of the child. If the server inherited input[1],
    // its own copy would hold the pipe open and it would never see the end of its input. The dup2
    // actions below give it descriptors 0 and 1 without that flag.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Appending keeps the requests logged before a restart.
    if (!Options.RequestLog.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Options.RequestLog.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::string binary = Binary();
    const std::string config = ConfigFile();
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("--config"),
                               const_cast<char*>(config.c_str()),
                               const_cast<char*>("--exit-on-eof")};
    if (std::getenv("ZELVANE_DEVSERVER_VERBOSE") || !Options.RequestLog.empty())
        argv.push_back(const_cast<char*>("--verbose"));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&Child, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // Only these two ends are kept. With output[1] closed in the parent, the pipe reports its end
    // if the server dies.
    StdinFd = input[1];
    StdoutFd = output[0];
    if (rc != 0) {
        // The pid is not defined after a failed spawn, so it is reset before Stop, which then just
        // closes the pipes.
        Child = -1;
        Stop();
        throw std::runtime_error("cannot start " + binary);
    }
    LineReader lines(StdoutFd);
    const std::string first = lines.Read(StartTimeout).value_or("");
    // The skipped address does not count as a conversion, so 1 means the port was read: a line
    // ending in :40123 gives 40123. A timeout yields an empty line, which does not match.
    const bool listening = std::sscanf(first.c_str(), "listening %*[^:]:%d", &ServerPort) == 1;
    // The second line is awaited only when a relay was asked for; otherwise the read would wait
    // for a line that need not come.
    const bool relay = Options.RelayIdentifier.empty() ||
                       std::sscanf(lines.Read(StartTimeout).value_or("").c_str(), "relay %*[^:]:%d",
                                   &RelayServerPort) == 1;
    if (!listening || !relay) {
        Stop();
        throw std::runtime_error("dev server did not start: " + first);
    }
}

// Without a child it closes what is open and returns -1, so the destructor can call it in any
// state. ServerPort keeps its value, which allows a restart on the same port.
int DevServer::Stop() {
    if (StdinFd >= 0) ::close(StdinFd);  // the server sends itself SIGTERM on end of input
    if (StdoutFd >= 0) ::close(StdoutFd);
    StdinFd = StdoutFd = -1;
    // The input pipe is closed before this wait; in the other order the server would get no sign
    // to end and be killed after StopPatience.
    const int status = Child > 0 ? WaitOrKill(Child, StopPatience) : -1;
    Child = -1;
    return status;
}

// A frozen server cannot react to the end of its input, so Stop without Thaw runs into
// StopPatience and the kill.
void DevServer::Freeze() {
    if (Child > 0) ::kill(Child, SIGSTOP);
}

void DevServer::Thaw() {
    if (Child > 0) ::kill(Child, SIGCONT);
}
