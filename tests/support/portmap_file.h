// A port map of the test's own: writes "qvports.ini" into a folder inside the test's working
// folder and points QVPORTS_INI_DIR at it, so no test reads or writes a system-wide map.
#pragma once
#include <filesystem>
#include <string>

namespace qvtest {

// Writes the lines as the whole file; returns its path.
std::filesystem::path writePortMap(const std::string& lines);

}  // namespace qvtest
