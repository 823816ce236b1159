// Runs the loopback home server (tools/devserver, program zelvane-devserver)
// for one test: writes its configuration into a temporary folder, starts it
// on 127.0.0.1 with a free port and stops it when the object is destroyed
// (the server also exits by itself when the test process dies).
//
//   DevServer server;
//   server.AddProject("Docs");                        // folder in the temp folder
//   server.AddUser("alice", "secret", {"Docs"});
//   server.AddFault(DevServer::Fault::RefuseParallelSync, 0, 1);  // first login only
//   server.Start();
//   ... connect to server.Address():server.Port() ...
//
// Settings and faults take effect with the next Start; Stop and Start again
// to change them (set Configure().Port = Port() to keep the port). With
// ZELVANE_DEVSERVER_VERBOSE set in the environment the server reports every
// request on stderr.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

class DevServer {
public:
    enum class Fault {
        WrongChecksum,       // the answer's checksum byte is wrong
        WrongCommandID,      // the answer echoes another command ID
        NoAnswer,            // the request is not answered
        Drop,                // the server closes the connection instead of answering
        BackupRunning,       // key exchange answered with sixteen zero bytes
        RefuseParallelSync,  // login refused with 0xAA
        RefuseNoMoreClients,  // login refused with 0xA3
        ChunkWrongMD5,        // a data answer carries a wrong MD5 text
        NeverReady,           // a prepared file is never reported ready
        ReadyBeforeChunk,     // a readiness answer comes before a data answer
        DropInFile,           // half a data answer after the first, then closed
        ScanNotXML,           // the prepared scan result is not XML
        NoDiscSpace,          // an upload is refused for lack of disc space
        RejectChunk           // an upload's data frame is answered 0x00 0x00
    };

    struct Settings {
        std::string GlobalKey = "DevServerGlobalKey";
        int Port = 0;  // 0: a free port
        int Temperature = 45;
        int DiscSpace = 80;
        std::string ExternalIP = "127.0.0.1";
        int MaxConnections = 8;
        int IdleTimeoutMs = 30000;
        int FrameTimeoutMs = 5000;
        std::string RelayIdentifier;  // not empty: the relay stand-in runs too
        // The web exchange's folder (WebStandIn::ExchangeFolder) and the
        // identifier files there are addressed by; empty: no quick transfers.
        std::string ExchangeFolder;
        std::string ExchangeIdentifier;
        // Archives sent instead of packing ("<folder>/<file name>.zip").
        std::string PrepackedFolder;
        // Not empty: the server writes one line per request it answered into
        // this file ("devserver: request 0xNN ...", its --verbose lines).
        std::string RequestLog;
        int RescanDelayMs = 0;        // a rescan reports done this much later
        std::string RescanGate;       // ... and only once this file exists
        int RescanGateFrom = 1;       // ... from this rescan of a login on
        // Elements of the "Setup" section (what the setup tool is told):
        // name and text, e.g. {"Identifier", "..."}, {"InitialSetupDone", "true"}.
        std::vector<std::pair<std::string, std::string>> Setup;
    };

    DevServer();
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    Settings& Configure() { return Options; }
    // A project whose folder is created inside the temporary folder; returns
    // the folder.
    std::string AddProject(const std::string& Name);
    void AddProject(const std::string& Name, const std::string& Folder);
    void AddUser(const std::string& Name, const std::string& Password,
                 const std::vector<std::string>& Projects,
                 const std::vector<std::string>& ReadOnlyFolders = {});
    // Command 0: the command the fault belongs to (key exchange, login);
    // answer faults need it named. Times 0: every time, n: the next n times.
    void AddFault(Fault Kind, std::uint8_t Command = 0, int Times = 0);

    // Throws std::runtime_error when the server does not come up.
    void Start();
    // Ends the server the way a termination signal does; its exit status,
    // or -1 when it had to be killed after five seconds.
    int Stop();
    bool Running() const { return Child > 0; }
    // Stops the server process where it stands (connections wait in the
    // kernel) and lets it go on again.
    void Freeze();
    void Thaw();

    std::string Address() const { return "127.0.0.1"; }
    int Port() const { return ServerPort; }
    int RelayPort() const { return RelayServerPort; }
    const std::string& Folder() const { return Temp.Path(); }
    std::string ProjectFolder(const std::string& Name) const;
    // Writes a file (creating its folders) into a project's folder.
    void WriteProjectFile(const std::string& Project, const std::string& Relative,
                          const std::string& Bytes) const;
    std::string ConfigFile() const { return Temp.Path() + "/devserver.xml"; }
    static std::string Binary();

private:
    struct User {
        std::string Name;
        std::string Password;
        std::vector<std::string> Projects;
        std::vector<std::string> ReadOnlyFolders;
    };
    struct FaultRule {
        Fault Kind;
        int Command;
        int Times;
    };

    void WriteConfig() const;

    TempDir Temp;
    Settings Options;
    std::vector<std::pair<std::string, std::string>> Projects;  // name, folder
    std::vector<User> Users;
    std::vector<FaultRule> Faults;
    pid_t Child = -1;
    int StdinFd = -1;   // closing it stops the server
    int StdoutFd = -1;  // the server's announcements
    int ServerPort = 0;
    int RelayServerPort = 0;
};
