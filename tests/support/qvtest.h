// Test support shared by every test program: each test runs in a fresh temporary working
// folder (the log, ini and cache files of the library land there), plus small file and
// environment helpers.
#pragma once
#include <filesystem>
#include <string>

namespace qvtest {

// The test's own working folder, made before the test starts and removed after it.
const std::filesystem::path& workDir();

// Folder of the test sources (tests/), for committed test data.
std::filesystem::path sourceDir();

void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Replaces standard input with the given text for the rest of the test.
void feedStdin(const std::string& text);

}  // namespace qvtest
