// Where the Windows build looks for the port map.
#include "base/portmap.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Takes a 1-based port number, so 1 reads the port1 line, and asks for one output only. The result
// stays 0 if the call writes nothing.
int mappedPortOf(int port) {
    int mapped = 0;
    serutilGetDevString(port, nullptr, nullptr, nullptr, &mapped, nullptr, nullptr, nullptr);
    return mapped;
}

TEST(WindowsPortMapPlaces, NamedFolderWithEitherSlashThenTheWorkingFolderThenTheDrive) {
    std::filesystem::path named = qvtest::workDir() / "named";
    std::filesystem::create_directories(named);
    qvtest::writeFile(named / "qvports.ini", "port1 = com11\n");
    qvtest::writeFile("qvports.ini", "port1 = com22\n");
    const std::string folder = named.string();
    for (const std::string& dir : {folder, folder + "\\", folder + "/"}) {
        SCOPED_TRACE(dir);
        // The working folder already holds a map with com22, so 11 shows that the named folder
        // wins in each spelling.
        qvtest::setEnv("QVPORTS_INI_DIR", dir.c_str());
        EXPECT_EQ(mappedPortOf(1), 11);
    }
    // This folder is never created, so the search moves on to the working folder.
    qvtest::setEnv("QVPORTS_INI_DIR", (qvtest::workDir() / "none").string().c_str());
    EXPECT_EQ(mappedPortOf(1), 22);
    EXPECT_STREQ(portmapFallbackPath(0), "c:\\dev\\qvports.ini");
    EXPECT_STREQ(portmapFallbackPath(1), "c:\\qvports.ini");
    // A null ends the list of fallback paths.
    EXPECT_EQ(portmapFallbackPath(2), nullptr);
}

}  // namespace
