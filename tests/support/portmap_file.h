// A port map of the test's own: writes "qvports.ini" into a folder inside the test's working
// folder and points QVPORTS_INI_DIR at it, so no test reads or writes a system-wide map. The
// trackers' ini files are looked for in the test's working folder too (QVTRAKX_INI_DIR), so no
// test reads one from elsewhere. The one port-map writer of the tests.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// Writes the lines as the whole file; returns its path.
std::filesystem::path writePortMap(const std::string& lines);
// One "port<n> = <device>" line per entry.
std::filesystem::path writePortMap(const std::vector<std::pair<int, std::string>>& entries);

}  // namespace qvtest
