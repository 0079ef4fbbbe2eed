#pragma once
// Test control: runs the build's vndservice tool and reads the reply it prints.

#include <hwtransport/testing/Processes.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

namespace binder_testing {

// What the tool printed (standard output and error) and its exit status.
inline std::string vndservice(const std::string& args, int* exitStatus) {
    int status = -1;
    std::string out = hwtransport_testing::commandOutput(
        hwtransport_testing::outDir() + "/vndservice " + args + " 2>&1", &status);
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The reply's bytes as the tool printed them (32-bit words, in the machine's byte order).
inline std::vector<uint8_t> replyBytes(const std::string& printed) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  0x", 0) != 0) continue;
        std::istringstream tokens(line.substr(line.find(':') + 1));
        std::string word;
        while (tokens >> word && word[0] != '\'') {
            uint32_t v = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
            for (size_t i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return bytes;
}

inline std::vector<int32_t> replyWords(const std::string& printed) {
    std::vector<uint8_t> bytes = replyBytes(printed);
    std::vector<int32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        words.push_back(static_cast<int32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                             static_cast<uint32_t>(bytes[i + 3]) << 24));
    }
    return words;
}

}  // namespace binder_testing
