/*
 * Writes the map file and points both ini variables at the test's folders; the overload for
 * entries builds the text and passes it to the one for lines.
 */
#include "support/portmap_file.h"

#include "support/qvtest.h"

namespace qvtest {

std::filesystem::path writePortMap(const std::string& lines) {
    std::filesystem::path dir = workDir() / "portmap";
    std::filesystem::create_directories(dir);
    writeFile(dir / "qvports.ini", lines);
    setEnv("QVPORTS_INI_DIR", dir.string().c_str());
    setEnv("QVTRAKX_INI_DIR", workDir().string().c_str());
    return dir / "qvports.ini";
}

std::filesystem::path writePortMap(const std::vector<std::pair<int, std::string>>& entries) {
    std::string lines;
    // The entry {1, "/dev/pts/3"} becomes "port1 = /dev/pts/3".
    for (const auto& [port, device] : entries) lines += "port" + std::to_string(port) + " = " + device + "\n";
    return writePortMap(lines);
}

}  // namespace qvtest
