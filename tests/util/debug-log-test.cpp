/*
 * Checks the debug log: the parsing of item lists into a bit mask, the table of items, and the
 * opening and closing of the log file. A file is open only while the mask is nonzero, so
 * log_set_file_name by itself opens nothing, but with a mask set it reopens at once under the new
 * name. Mask and file are process-wide, so the fixture clears the mask around a test and gives it
 * a fresh directory. Refused files end the process and are tried in child processes.
 */
#include "util/debug-log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A list counts as a whole: one unknown, empty or upper-case item gives 0 even beside a valid one,
// as in "in_asm,foo". Names must match in full, so "in" and "in_asmx" fail too. In "all,cpu" the
// bit 0x100 is already part of 0x7ff and changes nothing.
TEST(LogParseItems, Lists)
{
    struct Case {
        const char *list;
        int32_t mask;
    } cases[] = {
        {"in_asm,op", 0x6},
        {"all", 0x7ff},
        {"all,cpu", 0x7ff},
        {"cpu", 0x100},
        {"unimp,out_asm", 0x401},
        {"op_opt", 0x8},
        {"in_asm,foo", 0},
        {"in_asm,", 0},
        {",in_asm", 0},
        {"in_asm,,op", 0},
        {"", 0},
        {"IN_ASM", 0},
        {"in", 0},
        {"in_asmx", 0},
        {"alll", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(log_parse_items(c.list), c.mask) << c.list;
}

TEST(LogItems, TableHasElevenDistinctBitsAndEnds)
{
    int32_t all = 0;
    int rows = 0;
    // A row with mask 0 ends the table.
    for (const LogItem *row = cpu_log_items; row->mask; row++, rows++) {
        // Clearing the lowest set bit leaves 0 only for a single bit: 0x100 & 0xff is 0, but 0x6 &
        // 0x5 is 4.
        EXPECT_EQ(row->mask & (row->mask - 1), 0) << row->name;
        EXPECT_EQ(all & row->mask, 0) << row->name;
        all |= row->mask;
    }
    EXPECT_EQ(rows, 11);
    // Eleven distinct bits that add up to 0x7ff fill bits 0 to 10 without a gap.
    EXPECT_EQ(all, 0x7ff);
    EXPECT_EQ(cpu_log_items[11].name, nullptr);
}

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorv-log-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log_set_flags(0, false);
    }
    void TearDown() override
    {
        // Closes the log before its directory is deleted.
        log_set_flags(0, false);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // Opens the file separately from the log, so it sees only what the log has already flushed. A
    // missing file reads as empty text.
    std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir;
};

// First in this file: the append flag is process-wide and only ever set.
TEST_F(DebugLog, ReopenTruncatesUntilADefaultBufferOpenThenAppends)
{
    std::string path = dir + "/log";
    log_set_file_name(path.c_str());
    log_set_flags(LOG_ITEM_CPU, true); // own buffer: the append flag stays clear
    log_printf("one\n");
    EXPECT_EQ(read(path), "one\n") << "line-buffered";
    // The mode is chosen while the append flag is still clear, so this open truncates; the same
    // open then sets the flag, and the next one appends.
    log_set_file_name(path.c_str()); // reopens with "w", default buffer
    log_printf("two\n");
    EXPECT_EQ(read(path), "two\n") << "truncated, line-buffered";
    log_set_file_name(path.c_str()); // now appends
    log_printf("three\n");
    log_set_flags(LOG_ITEM_IN_ASM, true); // open already: only the mask changes
    log_printf("four\n");
    EXPECT_EQ(zorv_loglevel, LOG_ITEM_IN_ASM);
    EXPECT_EQ(read(path), "two\nthree\nfour\n");
}

TEST_F(DebugLog, OpensPrivateFileOnlyWhileMaskIsSet)
{
    std::string path = dir + "/log";
    log_set_file_name(path.c_str());
    EXPECT_EQ(zorv_logfile, nullptr);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no mask, no file";

    // No file is open yet, so this message is dropped and must not turn up in the file later.
    log_printf("lost\n");
    log_set_flags(LOG_ITEM_CPU, true);
    ASSERT_NE(zorv_logfile, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    log_printf("a %d\n", 1);
    log_printf_mask(LOG_ITEM_IN_ASM, "not selected\n");
    // One shared bit is enough: LOG_ITEM_CPU is set, so the message is written although
    // LOG_ITEM_IN_ASM is not.
    log_printf_mask(LOG_ITEM_CPU | LOG_ITEM_IN_ASM, "selected\n");
    log_set_flags(0, true);
    EXPECT_EQ(zorv_logfile, nullptr);
    EXPECT_EQ(read(path), "a 1\nselected\n");
}

TEST_F(DebugLog, HeldOpenWaitsForTheLastFileName)
{
    std::string first = dir + "/first", second = dir + "/second";
    // While held, name and mask are only remembered. The release opens the file under the latest
    // name, so "first" is never created.
    log_hold_open(true);
    log_set_file_name(first.c_str());
    log_set_flags(LOG_ITEM_CPU, true);
    log_set_file_name(second.c_str());
    EXPECT_EQ(zorv_logfile, nullptr);
    log_hold_open(false);
    ASSERT_NE(zorv_logfile, nullptr);
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(access(second.c_str(), F_OK), 0);
}

TEST_F(DebugLog, RefusesSymbolicLinkAndNonRegularFile)
{
    std::string target = dir + "/target", link = dir + "/link";
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    log_set_file_name(link.c_str());
    // The mask is set only in the child. In the parent it stays 0, so the next log_set_file_name
    // does not try to open anything.
    EXPECT_EXIT(log_set_flags(LOG_ITEM_CPU, true), ::testing::ExitedWithCode(1), "link: ");
    log_set_file_name(dir.c_str()); // a directory: cannot be opened for writing
    EXPECT_EXIT(log_set_flags(LOG_ITEM_CPU, true), ::testing::ExitedWithCode(1), "");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nothing reads this FIFO, so a plain blocking open for writing would hang here instead of
    // exiting.
    log_set_file_name(fifo.c_str());
    EXPECT_EXIT(log_set_flags(LOG_ITEM_CPU, true), ::testing::ExitedWithCode(1), "fifo: ");
    EXPECT_EQ(read(target), "keep\n");
}

TEST_F(DebugLog, RefusesFileOwnedBySomeoneElseWithoutTruncatingIt)
{
    std::string other = dir + "/other";
    { std::ofstream(other) << "keep\n"; }
    // Picks an owner other than the current user: 65534 when running as root, otherwise 0. Without
    // the right to change owners the test is skipped.
    uid_t stranger = geteuid() == 0 ? 65534 : 0;
    if (chown(other.c_str(), stranger, getegid()) != 0)
        GTEST_SKIP() << "cannot give a file away without root";
    // Writable for everyone, so that the refusal must come from the owner and not from missing
    // permission.
    ASSERT_EQ(chmod(other.c_str(), 0666), 0);
    log_set_file_name(other.c_str());
    EXPECT_EXIT(log_set_flags(LOG_ITEM_CPU, true), ::testing::ExitedWithCode(1),
                "other: not a regular file owned by the user");
    EXPECT_EQ(read(other), "keep\n");
}

} // namespace
