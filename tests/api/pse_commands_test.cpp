/*
 * Checks the text commands that edit a table of PSE entries, the writer that saves such a table as
 * commands, and the two clearing calls. The tests start from tables built by emptyTable or
 * fixtureTable, apply commands through QVD_procPseConfigCmd and look at the entries and fixedCount
 * afterwards. Commands number entries from 1 while the array counts from 0, so index 5 in a
 * command is fixed[4]. The writer tests share the file pse.cfg in the working directory, which
 * writeCommands overwrites on each call.
 */
#include "api/bridge/pse_commands.h"

#include "api/config_files.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TrackerPseConfig> emptyTable() {
    auto table = std::make_unique<TrackerPseConfig>();
    // Zeroing the raw bytes also fixes any padding, which sameTable depends on when it compares
    // whole tables with memcmp.
    std::memset(table.get(), 0, sizeof *table);
    // A cleared entry has number -1, not 0, so the zeroed fixed entries need this second step. The
    // mobile entries in the station blocks stay at number 0.
    for (PseEntry& e : table->fixed) QVD_clearPseInfo(&e);
    return table;
}

// Position is derived from x so that the three axes differ: x = 4 gives 4, 5, 6. A swapped axis
// would therefore show up. Direction is 0, 0, 1.
void setEntry(PseEntry& e, int number, int status, float x) {
    e.number = number;
    e.status = status;
    e.position[0] = x;
    e.position[1] = x + 1;
    e.position[2] = x + 2;
    e.direction[0] = 0;
    e.direction[1] = 0;
    e.direction[2] = 1;
}

// PSE 7 enabled at index 5, and a station block with one mobile entry.
std::unique_ptr<TrackerPseConfig> fixtureTable() {
    auto table = emptyTable();
    setEntry(table->fixed[4], 7, 1, 4.0f);
    table->fixedCount = 1;
    setEntry(table->stations[2].mobile[0], 901, 1, 9.0f);
    table->stations[2].mobileCount = 1;
    table->stations[2].deviceNumber = 44;
    return table;
}

// Compares bytes, padding included, so both tables must come from the same builder. It catches a
// refused command that changed a field no check names.
bool sameTable(const TrackerPseConfig& a, const TrackerPseConfig& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each case runs one command on a fresh fixtureTable and gives the expected return value, 1 for
// applied and 0 for refused. A refused command must leave the table byte for byte as it was.
TEST(PseCommands, ApplyOrRefuseEachCommand) {
    using Check = void (*)(const TrackerPseConfig&, const TrackerPseConfig& before);
    struct Case {
        const char* command;
        int result;
        Check check;   // null: the table is unchanged
    };
    const Case cases[] = {
        {"MCF 5,1,2,3,0,0,1,7", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) {
             EXPECT_EQ(t.fixed[4].number, 7);
             EXPECT_EQ(t.fixed[4].status, 1);
             EXPECT_EQ(t.fixed[4].position[1], 2.0f);
             EXPECT_EQ(t.fixed[4].direction[2], 1.0f);
             EXPECT_EQ(t.fixedCount, 1);
         }},
        {"MCF 9 , -1.5 , 2 , 3 , 0.5 , 0 , 1 , 12 , 0\r\n", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) {
             EXPECT_EQ(t.fixed[8].number, 12);
             EXPECT_EQ(t.fixed[8].status, 0);   // the ninth value disables it
             EXPECT_EQ(t.fixed[8].position[0], -1.5f);
             EXPECT_EQ(t.fixed[8].direction[0], 0.5f);
             // The count is 2 because PSE 7 from the fixture is still there and the new entry
             // counts although it is disabled.
             EXPECT_EQ(t.fixedCount, 2);
         }},
        {"MCF300,1,2,3,0,0,1,8,5", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) {
             EXPECT_EQ(t.fixed[299].number, 8);
             // A ninth value of 5 is stored as 1: any nonzero status tested here becomes plain 1.
             EXPECT_EQ(t.fixed[299].status, 1);
         }},
        {"MCF 301,1,2,3,0,0,1,7", 0, nullptr},
        {"MCF 0,1,2,3,0,0,1,7", 0, nullptr},
        {"MCF -1,1,2,3,0,0,1,7", 0, nullptr},
        {"MCF 4294967301,1,2,3,0,0,1,7", 0, nullptr},   // no wrap to index 5
        {"MCF 5,1,2,3,0,0,1", 0, nullptr},
        {"MCF 5,1,2,x,0,0,1,7", 0, nullptr},
        {"MCFjunk", 0, nullptr},
        // The third character alone chooses the command.
        {"XYF 5,1,2,3,0,0,1,7", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) { EXPECT_EQ(t.fixed[4].number, 7); }},
        {"MCF 5,1.5e2,2,3,0,0,1,7", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) {
             EXPECT_EQ(t.fixed[4].position[0], 150.0f);
         }},
        // Reals are decimal and finite.
        {"MCF 5,nan,2,3,0,0,1,7", 0, nullptr},
        {"MCF 5,1,inf,3,0,0,1,7", 0, nullptr},
        {"MCF 5,1,2,-INFINITY,0,0,1,7", 0, nullptr},
        {"MCF 5,0x1p3,2,3,0,0,1,7", 0, nullptr},
        {"MCF 5,1,2,3,1e999,0,1,7", 0, nullptr},
        {"MCF 5,1,2,3,0,1e39,1,7", 0, nullptr},
        {"MCF 5,1,2,3,0,0,.,7", 0, nullptr},
        {"MCf 5,7", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) {
             EXPECT_EQ(t.fixed[4].number, -1);
             EXPECT_EQ(t.fixed[4].position[0], 0.0f);
             // PSE 7 was the one counted entry, so removing it takes fixedCount from 1 to 0.
             EXPECT_EQ(t.fixedCount, 0);
         }},
        {"Mzf 5,7", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) { EXPECT_EQ(t.fixed[4].number, -1); }},
        {"MCf 5", 0, nullptr},
        {"MCf 301,7", 0, nullptr},
        {"MCt7,0", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) { EXPECT_EQ(t.fixed[4].status, 0); }},
        {"MCt 7 , 3", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig&) { EXPECT_EQ(t.fixed[4].status, 1); }},
        {"MCt8,1", 0, nullptr},
        {"MCt7", 0, nullptr},
        {"MCC\r\n", 1,
         [](const TrackerPseConfig& t, const TrackerPseConfig& before) {
             EXPECT_EQ(t.fixed[4].number, -1);
             EXPECT_EQ(t.fixedCount, 0);
             // The clear command covers the fixed entries; the station blocks, with mobile entry
             // 901 in them, must match the untouched copy.
             EXPECT_EQ(std::memcmp(t.stations, before.stations, sizeof t.stations), 0);
         }},
        {"MxC", 0, nullptr},
        {"MCx", 0, nullptr},
        {"MC", 0, nullptr},
        {"M", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Both tables are rebuilt for each case, so no command sees the effects of an earlier one.
        auto table = fixtureTable();
        auto before = fixtureTable();
        EXPECT_EQ(QVD_procPseConfigCmd(table.get(), c.command, 300), c.result);
        if (c.check)
            c.check(*table, *before);
        else
            EXPECT_TRUE(sameTable(*table, *before));
    }
    EXPECT_EQ(QVD_procPseConfigCmd(nullptr, "MCC", 300), 0);
    // The temporary table lives until the end of the full expression, so the pointer from get()
    // stays valid during the call.
    EXPECT_EQ(QVD_procPseConfigCmd(fixtureTable().get(), nullptr, 300), 0);
}

// With a limit of 2, the third set command still returns 1, but its entry is cleared again and the
// count stays at 2. The return value alone does not tell a caller that the entry was kept.
TEST(PseCommands, SetKeepsNoMoreValidEntriesThanTheLimit) {
    auto table = emptyTable();
    EXPECT_EQ(QVD_procPseConfigCmd(table.get(), "MCF1,0,0,0,0,0,1,11", 2), 1);
    EXPECT_EQ(QVD_procPseConfigCmd(table.get(), "MCF2,0,0,0,0,0,1,12", 2), 1);
    EXPECT_EQ(QVD_procPseConfigCmd(table.get(), "MCF3,0,0,0,0,0,1,13", 2), 1);
    EXPECT_EQ(table->fixed[0].number, 11);
    EXPECT_EQ(table->fixed[1].number, 12);
    EXPECT_EQ(table->fixed[2].number, -1);
    EXPECT_EQ(table->fixedCount, 2);
    // Removing one recounts without a limit.
    EXPECT_EQ(QVD_procPseConfigCmd(table.get(), "MCf1,11", 2), 1);
    EXPECT_EQ(table->fixedCount, 1);
}

// Writes the section header itself, because QVD_writePseConfig adds just the command lines. Binary
// mode keeps the line ends as "\n" on platforms that would translate them, so the text can be
// compared exactly.
std::string writeCommands(const TrackerPseConfig& table, unsigned limit) {
    FILE* file = std::fopen("pse.cfg", "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("#COMMANDS\n", file) >= 0, true);
    EXPECT_EQ(QVD_writePseConfig(&table, file, limit), 1);
    // Closing flushes the buffered text; reading the file before this could return a part of it.
    std::fclose(file);
    return qvtest::readFile("pse.cfg");
}

TEST(PseCommands, WriterEmitsClearEachValidEntryAndEndWithinTheLimit) {
    auto table = emptyTable();
    setEntry(table->fixed[1], 11, 1, 1.0f);
    // The derived positions are -0.12345, 0.87655 and 1.87655, all near a rounding tie at four
    // decimals. Their float values fall on different sides of it, hence 0.8766 but 1.8765 in the
    // expected text.
    setEntry(table->fixed[6], 12, 0, -0.12345f);
    setEntry(table->fixed[9], 13, 1, 2.5f);
    table->fixed[6].direction[0] = 0.707f;
    table->fixedCount = 3;
    EXPECT_EQ(writeCommands(*table, 300),
              "#COMMANDS\n"
              "Command = \"MCC\"\n"
              "Command = \"MCF2,1.0000,2.0000,3.0000,0.00,0.00,1.00,11\"\n"
              "Command = \"MCF7,-0.1235,0.8766,1.8765,0.71,0.00,1.00,12\"\n"
              "Command = \"MCF10,2.5000,3.5000,4.5000,0.00,0.00,1.00,13\"\n"
              "Command = \"MCe\"\n");
    // The limit counts valid entries written, not array slots: with 1, the entry in slot 2 is
    // written and the two after it are left out.
    EXPECT_EQ(writeCommands(*table, 1),
              "#COMMANDS\n"
              "Command = \"MCC\"\n"
              "Command = \"MCF2,1.0000,2.0000,3.0000,0.00,0.00,1.00,11\"\n"
              "Command = \"MCe\"\n");
    EXPECT_EQ(QVD_writePseConfig(table.get(), nullptr, 300), 0);
}

TEST(PseCommands, WrittenTableReadsBackEnabled) {
    auto table = emptyTable();
    // 1.25 and -3.5, and the values setEntry derives from them, survive four decimals exactly,
    // which lets the positions be compared by bytes below.
    setEntry(table->fixed[1], 11, 1, 1.25f);
    setEntry(table->fixed[6], 12, 0, -3.5f);   // disabled: the status is not saved
    table->fixedCount = 2;
    writeCommands(*table, 300);

    auto back = fixtureTable();   // MCC clears what was there
    FILE* file = std::fopen("pse.cfg", "r");
    ASSERT_NE(file, nullptr);
    // Leaves the file positioned after the section header, so the loop starts at the first command
    // line.
    ASSERT_EQ(FindConfigSection(nullptr, file, "COMMANDS", nullptr), 1);
    char line[CONFIG_LINE_LIMIT + 1], command[CONFIG_COMMAND_SIZE];
    int applied = 0;
    while (QVD_fgets(line, sizeof line, file)) {
        const char* cursor = line;
        ASSERT_EQ(parseLine(nullptr, &cursor, 0, 1, &QVD_commandKeywords, command), CONFIG_LINE_STORED);
        // The end marker MCe is not passed on. The three commands applied are MCC and one MCF for
        // each of the two entries.
        if (std::strcmp(command, "MCe") != 0) applied += QVD_procPseConfigCmd(back.get(), command, 300);
    }
    std::fclose(file);
    EXPECT_EQ(applied, 3);
    EXPECT_EQ(back->fixedCount, 2);
    for (int i : {1, 6}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back->fixed[i].number, table->fixed[i].number);
        EXPECT_EQ(back->fixed[i].status, 1);
        EXPECT_EQ(std::memcmp(back->fixed[i].position, table->fixed[i].position, 12), 0);
        EXPECT_EQ(std::memcmp(back->fixed[i].direction, table->fixed[i].direction, 12), 0);
    }
    // PSE 7 came from the fixture and is not in the file, so its absence shows that MCC ran before
    // the entries were set.
    EXPECT_EQ(back->fixed[4].number, -1);
}

TEST(PseCommands, ClearingEntriesAndMobileBlocks) {
    auto table = fixtureTable();
    // Blocks whose mobileCount was already 0 hold entries with number 0, so the loop below also
    // proves that clearing does not stop at the counted entries.
    QVD_clearMpses(table.get());
    for (const PseStationBlock& block : table->stations) {
        EXPECT_EQ(block.mobileCount, 0);
        for (const PseEntry& e : block.mobile) {
            EXPECT_EQ(e.number, -1);
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.position[0], 0.0f);
        }
    }
    // Clearing mobile entries keeps the block's device number and leaves the fixed entries alone.
    EXPECT_EQ(table->stations[2].deviceNumber, 44);
    EXPECT_EQ(table->fixed[4].number, 7);
    // Both clearing calls must accept null and return without touching memory.
    QVD_clearPseInfo(nullptr);
    QVD_clearMpses(nullptr);
}

}  // namespace
