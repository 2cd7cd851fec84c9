#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qvtest {
namespace {

fs::path gWorkDir;
fs::path gStartDir;

fs::path makeUniqueDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd() ^ static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() / ("qvtest-" + std::to_string(gen()));
        std::error_code ec;
        if (fs::create_directory(dir, ec))
            return fs::canonical(dir);
    }
    std::fprintf(stderr, "cannot create a temporary working folder\n");
    std::abort();
}

// Moves every test into a folder of its own and removes it afterwards (kept when
// QV_KEEP_TEST_DIR is set, for a look after a failure).
class WorkDirListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        gStartDir = fs::current_path();
        gWorkDir = makeUniqueDir();
        fs::current_path(gWorkDir);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        fs::current_path(gStartDir);
        if (!std::getenv("QV_KEEP_TEST_DIR")) {
            std::error_code ec;
            fs::remove_all(gWorkDir, ec);
        } else {
            std::fprintf(stderr, "working folder kept: %s\n", gWorkDir.string().c_str());
        }
    }
};

// The library keeps process-wide state by design: a test program that runs more than one test
// in one process lets each test see what the ones before it left. ctest runs one test per
// process; a run by hand that does otherwise is warned about once.
class OneTestPerProcessListener : public testing::EmptyTestEventListener {
    void OnTestIterationStart(const testing::UnitTest& unit, int) override {
        if (unit.test_to_run_count() > 1)
            std::fprintf(stderr,
                         "warning: %d tests run in one process; the library's process-wide "
                         "state carries from one to the next (run one test per process, as "
                         "ctest does, to trust the results)\n",
                         unit.test_to_run_count());
    }
};

}  // namespace

const fs::path& workDir() { return gWorkDir; }

fs::path sourceDir() {
    const char* dir = std::getenv("QV_TEST_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(QV_TEST_SOURCE_DIR_DEFAULT);
}

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void feedStdin(const std::string& text) {
    fs::path file = gWorkDir / "stdin.txt";
    writeFile(file, text);
    if (!std::freopen(file.string().c_str(), "rb", stdin))
        ADD_FAILURE() << "cannot redirect standard input";
}

}  // namespace qvtest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new qvtest::WorkDirListener);
    testing::UnitTest::GetInstance()->listeners().Append(new qvtest::OneTestPerProcessListener);
    return RUN_ALL_TESTS();
}
