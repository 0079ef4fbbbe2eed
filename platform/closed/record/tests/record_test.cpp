/*
 * Appends many numbered entries to bounded records and checks that the newest survive, in order.
 * The file test writes through appendLine and reads the result back through the test root; the
 * numbers opening the lines show which were kept.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <standin/record.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(StandinRecord, AFileKeepsItsLatestWholeLines) {
    device::TestRoot root;
    constexpr const char* kPath = "/data/vendor/standin/events";
    constexpr size_t kMax = 4096;
    // Lines of 13 become 14 bytes with their newline, so the 293rd takes the file to 4102 bytes
    // and it is trimmed; lines of 3000 are cut to 1024 first.
    const struct {
        const char* what;
        size_t length;  // of each line
    } cases[] = {{"short lines", 13}, {"lines longer than a quarter of the file", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.remove(kPath);
        for (int i = 0; i < 2000; ++i) {
            std::string line = std::to_string(i) + " ";
            line.resize(c.length, 'x');
            ASSERT_TRUE(standin::appendLine(kPath, line, kMax));
        }
        std::string text = root.read(kPath);
        EXPECT_LE(text.size(), kMax);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> kept = lines(text);
        // The newest is there, after the ones before it in order, each whole or cut as written.
        for (size_t k = 0; k < kept.size(); ++k) {
            // With 3 lines kept, the first must be number 1997; a gap or a lost newest line shifts
            // the numbers.
            std::string number = std::to_string(2000 - kept.size() + k) + " ";
            EXPECT_EQ(kept[k].compare(0, number.size(), number), 0) << kept[k];
            EXPECT_EQ(kept[k].size(), std::min(c.length, kMax / 4));
        }
    }
}

TEST(StandinRecord, MemoryKeepsTheLatestEntries) {
    std::deque<std::string> record;
    for (int i = 0; i < 5000; ++i) standin::keepLatest(record, std::to_string(i), 3);
    EXPECT_EQ(standin::joined(record), "4997 4998 4999");
}

}  // namespace
