#define LOG_TAG "logtest"
#include <gtest/gtest.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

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
