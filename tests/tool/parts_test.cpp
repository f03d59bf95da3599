// The tool's pieces that no run on the simulator reaches: the simulator keeps only printable text, but
// a controller may hold anything another program gave it, and the tool shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "events.h"
#include "output.h"

namespace {

using xqraid::Escaped;

TEST(ToolText, ControllerTextIsEscapedWhereItIsShown) {
    const std::pair<std::string, std::string> cases[] = {
        {"XQSIM RAID1 Volume", "XQSIM RAID1 Volume"},
        {"x\nControllerGone sata-a:0 -", "x\\x0aControllerGone sata-a:0 -"},
        {"tab\there", "tab\\x09here"},
        {"\x1b[2J", "\\x1b[2J"},
        {"back\\slash", "back\\x5cslash"},
        {"\x7f\xff\xc3\xa9", "\\x7f\\xff\\xc3\\xa9"},
        {"", ""},
    };
    for (const auto &[text, shown] : cases) EXPECT_EQ(Escaped(text), shown) << text;
}

TEST(ToolText, ATableCellCannotBreakItsLine) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    xqraid::Table table({"NAME", "STATE"});
    table.Add({"x\nDiskGone sata-a:0 0", "normal"});
    table.Print(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(text, "NAME                      STATE\nx\\x0aDiskGone sata-a:0 0  normal\n");
}

// A controller that appears while monitor runs: it, and each volume it holds, is new; its RAID ports
// without a volume are nothing.
TEST(ToolEvents, ANewControllerBringsItsVolumesOnly) {
    xqraid::ControllerView controller;
    controller.name = "sata-a:1";
    controller.drive = "/dev/sdc";
    for (uint8_t port = 0; port < xqraid::kDiskPorts; ++port) {
        xqraid::DiskView disk;
        disk.port = port;
        controller.disks.push_back(disk);
    }
    xqraid::VolumeView volume;
    volume.raidPort = 2;
    volume.present = true;
    volume.level = "raid1";
    volume.model = "Mirror";
    controller.volumes.push_back(volume);
    const xqraid::Snapshot before;
    xqraid::Snapshot now;
    now.controllers.push_back(controller);
    std::vector<std::string> lines;
    for (const xqraid::Event &event : xqraid::Compare(&before, now)) lines.push_back(xqraid::EventLine(event));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ControllerNew sata-a:1 - /dev/sdc", "VolumeNew sata-a:1 2 raid1 Mirror"}));
}

}  // namespace
