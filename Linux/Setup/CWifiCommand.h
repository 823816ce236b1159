// `vusksetup wifi`: -scan finds the wireless networks in reach of an
// adapter and keeps their names in "wifi.xml", -list shows that list, and
// -generate writes "wpa.conf" for one listed network and its password, for
// the owner to copy to the RasPi. Every outcome is a printed line.
#pragma once

class CSetupContext;

class CWifiCommand {
public:
    // Whether the sub-command (or a help request) was recognised.
    static bool Run(CSetupContext& Context);

private:
    static void Scan(CSetupContext& Context);
    static void List(CSetupContext& Context);
    static void Generate(CSetupContext& Context);
};
