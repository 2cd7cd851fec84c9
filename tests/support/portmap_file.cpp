#include "support/portmap_file.h"

#include "support/qvtest.h"

namespace qvtest {

std::filesystem::path writePortMap(const std::string& lines) {
    std::filesystem::path dir = workDir() / "portmap";
    std::filesystem::create_directories(dir);
    writeFile(dir / "qvports.ini", lines);
    setEnv("QVPORTS_INI_DIR", dir.string().c_str());
    return dir / "qvports.ini";
}

}  // namespace qvtest
