#define LOG_TAG "logtest"
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using nuvex::log::LogCapture;

TEST(Log, CaptureRecordsTagPriorityAndFormattedText) {
    LogCapture cap(false);
    ALOGE("value=%d name=%s", 42, "x");
    __android_log_print(ANDROID_LOG_INFO, nullptr, "untagged");
    auto entries = cap.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(entries[0].tag, "logtest");
    EXPECT_EQ(entries[0].message, "value=42 name=x");
    EXPECT_EQ(entries[1].tag, "");
    EXPECT_TRUE(cap.contains("untagged"));
}

// The lines the log writes to standard error while log runs.
template <typename Log>
std::vector<std::string> stderrLines(Log log) {
    fflush(stderr);
    FILE* out = tmpfile();
    int saved = dup(STDERR_FILENO);
    if (out == nullptr || saved < 0 || dup2(fileno(out), STDERR_FILENO) < 0) return {};
    log();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
    fclose(out);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A message is the text after the header of its line: "<date> <time> <pid> <tid> <priority>
// <tag padded to 8>: ".
std::string textAfterHeader(const std::string& line, const std::string& header) {
    size_t at = line.find(header);
    return at == std::string::npos ? "<no header>" : line.substr(at + header.size());
}

TEST(Log, EveryLineOfAMessageHasItsOwnHeaderAndControlsAreEscaped) {
    std::vector<std::string> lines = stderrLines([] {
        __android_log_print(ANDROID_LOG_WARN, "tag", "one\n%s\ttab\x1b[1A\rthree\n",
                            "01-01 00:00:00.000     1     1 F init    : forged");
        __android_log_write(ANDROID_LOG_INFO, "other", "");
    });
    ASSERT_EQ(lines.size(), 3u);
    const std::string pid = " " + std::to_string(getpid()) + " ";
    for (const std::string& line : lines) EXPECT_NE(line.find(pid), std::string::npos) << line;
    EXPECT_EQ(textAfterHeader(lines[0], " W tag     : "), "one");
    EXPECT_EQ(textAfterHeader(lines[1], " W tag     : "),
              "01-01 00:00:00.000     1     1 F init    : forged\\x09tab\\x1b[1A\\x0dthree");
    EXPECT_EQ(textAfterHeader(lines[2], " I other   : "), "");
}

TEST(LogDeathTest, AssertAbortsWithItsMessage) {
    EXPECT_DEATH(__android_log_assert(nullptr, "tag", "boom %d", 7), "boom 7");
    EXPECT_DEATH(LOG_ALWAYS_FATAL_IF(1 + 1 == 2, "fatal %s", "here"), "fatal here");
}

// A program's log file named to the platform log: kept to its newest lines within the bound,
// in two generations, each line whole.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nuvex-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log = dir + "/program.log";
    }
    void TearDown() override {
        unlink(log.c_str());
        unlink((log + ".1").c_str());
        unlink((dir + "/other.log").c_str());
        rmdir(dir.c_str());
    }

    // Runs log_lines with standard output and error appended to the log, the environment naming
    // `named` with the bound in kB; answers its wait status.
    int run(long count, const std::string& named, const std::string& kb) {
        std::string exe(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
        if (n <= 0) return -1;
        exe.resize(static_cast<size_t>(n));
        exe = exe.substr(0, exe.rfind('/')) + "/log_lines";
        std::vector<std::string> env = {"NUVEX_LOG_FILE=" + named, "NUVEX_LOG_FILE_KB=" + kb};
        for (char** e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "NUVEX_LOG_", 10) != 0) env.push_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string countText = std::to_string(count), text(60, 'x');
        char* argv[] = {exe.data(), countText.data(), text.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t pid = -1;
        int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) return -1;
        int status = -1;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return in ? text.str() : "<missing>";
    }

    // The numbers of the "line <n>" lines of a file, checking that each is a whole line.
    static std::vector<long> numbers(const std::string& text) {
        std::vector<long> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(" I lines   : line ");
            if (at == std::string::npos) continue;
            EXPECT_EQ(line.compare(line.size() - 60, 60, std::string(60, 'x')), 0) << line;
            found.push_back(atol(line.c_str() + at + 18));
        }
        return found;
    }

    std::string dir;
    std::string log;
};

TEST_F(LogFile, KeepsTheNewestLinesWithinTheBoundInTwoGenerations) {
    // About 110 bytes a line: 2,000 lines are 50 times the bound of 4 kB.
    ASSERT_EQ(0, run(2000, log, "4"));
    const std::string now = content(log), older = content(log + ".1");
    EXPECT_LE(now.size(), 4096u);
    EXPECT_LE(older.size(), 4096u);
    std::vector<long> newest = numbers(now), before = numbers(older);
    ASSERT_FALSE(newest.empty());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(newest.back(), 1999);
    // No line is lost between the generations, nor kept twice.
    EXPECT_EQ(before.back() + 1, newest.front());
    for (size_t i = 1; i < newest.size(); ++i) EXPECT_EQ(newest[i - 1] + 1, newest[i]);
    // What the program writes itself follows its lines into the new file.
    EXPECT_NE(now.find("printed after 2000\n"), std::string::npos);
    EXPECT_NE(now.find("written after the lines\n"), std::string::npos);
}

TEST_F(LogFile, AFileWithinItsBoundAndAFileNotWrittenAreLeftWhole) {
    ASSERT_EQ(0, run(30, log, "4096"));
    EXPECT_EQ(numbers(content(log)).size(), 30u);
    EXPECT_EQ(content(log + ".1"), "<missing>");
    // The name of a file standard error does not go to: neither it nor the log is turned.
    const std::string other = dir + "/other.log";
    std::ofstream(other) << "kept\n";
    ASSERT_EQ(0, run(2000, other, "4"));
    EXPECT_EQ(content(other), "kept\n");
    EXPECT_EQ(numbers(content(log)).size(), 2030u);
    EXPECT_EQ(content(other + ".1"), "<missing>");
    EXPECT_EQ(content(log + ".1"), "<missing>");
}
