#include "Common/Client/CScanResultWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/DiscLimit.h"
#include "support/TempDir.h"

namespace {

const std::string Head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The layout written out by hand: every line, its indentation, and the
// entities element text needs (quotes and apostrophes need none).
TEST(CScanResultWriter, WritesTheLayoutByteForByte) {
    TempDir dir;
    CScanResultWriter writer;
    ASSERT_TRUE(writer.Begin(dir.Path() + "/result.xml", "Pro & <j>", ""));
    writer.BeginFolder(1, "RootFolder");
    writer.AddFile(1, "a&b <c>.txt", "1565772416", "31296654");
    writer.AddFile(12, "Gr\xC3\xBC\xC3\x9F" "e \"q\" 'a'.txt", "0", "4294967295");
    writer.EndFolder("0123456789abcdef0123456789abcdef");
    writer.BeginFolder(10, "Sub\\Deeper");
    writer.AddFile(1, "x", "1", "2");
    writer.EndFolder("fedcba9876543210fedcba9876543210");
    ASSERT_TRUE(writer.Finish("d41d8cd98f00b204e9800998ecf8427e"));

    EXPECT_EQ(dir.ReadFile("result.xml"),
              Head +
                  "<Scanresult>\n"
                  "    <General>\n"
                  "        <Projectname>Pro &amp; &lt;j&gt;</Projectname>\n"
                  "        <Username></Username>\n"
                  "    </General>\n"
                  "    <Folder1>\n"
                  "        <Foldername>RootFolder</Foldername>\n"
                  "        <File1>\n"
                  "            <Filename>a&amp;b &lt;c&gt;.txt</Filename>\n"
                  "            <TimeLow>1565772416</TimeLow>\n"
                  "            <TimeHigh>31296654</TimeHigh>\n"
                  "        </File1>\n"
                  "        <File12>\n"
                  "            <Filename>Gr\xC3\xBC\xC3\x9F" "e \"q\" 'a'.txt</Filename>\n"
                  "            <TimeLow>0</TimeLow>\n"
                  "            <TimeHigh>4294967295</TimeHigh>\n"
                  "        </File12>\n"
                  "        <FolderHash>0123456789abcdef0123456789abcdef</FolderHash>\n"
                  "    </Folder1>\n"
                  "    <Folder10>\n"
                  "        <Foldername>Sub\\Deeper</Foldername>\n"
                  "        <File1>\n"
                  "            <Filename>x</Filename>\n"
                  "            <TimeLow>1</TimeLow>\n"
                  "            <TimeHigh>2</TimeHigh>\n"
                  "        </File1>\n"
                  "        <FolderHash>fedcba9876543210fedcba9876543210</FolderHash>\n"
                  "    </Folder10>\n"
                  "    <TotalHash>d41d8cd98f00b204e9800998ecf8427e</TotalHash>\n"
                  "</Scanresult>\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"result.xml"});
}

// Megabytes of lines, and a text far larger than what the writer collects
// before it writes (the name of a very deep folder), arrive whole and in
// order.
TEST(CScanResultWriter, LargeResultsArriveWhole) {
    TempDir dir;
    const std::string run(300000, 'd');  // larger than the writer's buffer
    const std::string folder = run + "\\&" + run;
    const std::string escaped = run + "\\&amp;" + run;
    CScanResultWriter writer;
    ASSERT_TRUE(writer.Begin(dir.Path() + "/result.xml", "P", "u"));
    writer.BeginFolder(1, folder);
    std::string files;
    for (int i = 1; i <= 30000; ++i) {
        const std::string name = "file <" + std::to_string(i) + ">";
        writer.AddFile(i, name, std::to_string(i), "7");
        files += "        <File" + std::to_string(i) + ">\n" +
                 "            <Filename>file &lt;" + std::to_string(i) + "&gt;</Filename>\n" +
                 "            <TimeLow>" + std::to_string(i) + "</TimeLow>\n" +
                 "            <TimeHigh>7</TimeHigh>\n" + "        </File" + std::to_string(i) +
                 ">\n";
    }
    writer.EndFolder("h");
    ASSERT_TRUE(writer.Finish("t"));

    const std::string expected = Head + "<Scanresult>\n    <General>\n" +
                                 "        <Projectname>P</Projectname>\n" +
                                 "        <Username>u</Username>\n    </General>\n" +
                                 "    <Folder1>\n        <Foldername>" + escaped +
                                 "</Foldername>\n" + files +
                                 "        <FolderHash>h</FolderHash>\n    </Folder1>\n" +
                                 "    <TotalHash>t</TotalHash>\n</Scanresult>\n";
    const std::string written = dir.ReadFile("result.xml");
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);  // megabytes: no listing of the difference
}

// A file the disc cannot take whole is never put in place: the previous
// result stays, and no temporary file is left behind.
TEST(CScanResultWriter, FullDiscKeepsThePreviousResult) {
    TempDir dir;
    dir.WriteFile("result.xml", "previous");
    {
        const DiscLimit limit(100000);
        CScanResultWriter writer;
        ASSERT_TRUE(writer.Begin(dir.Path() + "/result.xml", "P", "u"));
        writer.BeginFolder(1, "RootFolder");
        for (int i = 1; i <= 5000; ++i) writer.AddFile(i, "name.txt", "1", "2");
        writer.EndFolder("h");
        EXPECT_FALSE(writer.Finish("t"));
    }
    EXPECT_EQ(dir.ReadFile("result.xml"), "previous");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"result.xml"});
}

// Texts are valid UTF-8 by the time they are asked about; what XML 1.0
// cannot carry, or a reader would change (a carriage return), is refused.
TEST(CScanResultWriter, CanHoldWhatXmlCarriesUnchanged) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain.txt", true},
        {"tab\there", true},
        {"line\nfeed", true},
        {"del\x7F", true},
        {"c1\xC2\x85", true},
        {"\xEF\xBF\xBD replacement", true},        // U+FFFD
        {"\xEF\xBE\xBF", true},                    // U+FFBF
        {"last\xF4\x8F\xBF\xBF", true},            // U+10FFFF
        {"cr\r", false},
        {std::string("nul\0", 4), false},
        {"bell\x07", false},
        {"unit\x1F", false},
        {"\xEF\xBF\xBE", false},                   // U+FFFE
        {"end\xEF\xBF\xBF", false},                // U+FFFF
    };
    for (const auto& [text, holds] : cases)
        EXPECT_EQ(CScanResultWriter::CanHold(text), holds) << text;
}

}  // namespace
