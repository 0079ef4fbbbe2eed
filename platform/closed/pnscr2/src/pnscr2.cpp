/*
 * Answers the two engineering scripts from an in-memory table instead of a card. Both entry points
 * go through run, which checks the arguments, looks the script up by name and hands its stored
 * bytes, length and result to the caller. The testing functions replace one entry or rebuild the
 * whole table. gLock guards the table, and the code that calls answers() takes it first.
 */
#include <pnscr2/pnscr2.h>
#include <pnscr2/testing.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxResponse = 256;

struct Answer {
    int result;
    std::vector<uint8_t> bytes;
    int reportedLength;
};

// What the simulated card answers: a short select response, then the status word.
std::map<std::string, Answer> cardAnswers() {
    return {
        {"spc", {0, {0x6F, 0x08, 0x84, 0x06, 0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x90, 0x00}, 12}},
        {"ese_3", {0, {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x90, 0x00}, 9}},
    };
}

std::mutex gLock;
std::map<std::string, Answer>& answers() {
    static std::map<std::string, Answer> table = cardAnswers();
    return table;
}

// Returns -1 with both outputs untouched unless argc is exactly 3 and argv[2] names the script;
// argv[0] and argv[1] are not looked at.
int run(const char* script, int argc, const char* argv[], int* responseLength, uint8_t* response) {
    if (argc != 3 || argv == nullptr || responseLength == nullptr || response == nullptr ||
        argv[2] == nullptr || strcmp(argv[2], script) != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(gLock);
    const Answer& a = answers()[script];
    // At most 256 bytes are written, but the length goes out as scripted: 4 stored bytes with a
    // reportedLength of 300 write 4 and report 300, whatever the result.
    size_t count = std::min(a.bytes.size(), kMaxResponse);
    if (count > 0) memcpy(response, a.bytes.data(), count);
    *responseLength = a.reportedLength;
    return a.result;
}

}  // namespace

extern "C" int voskEngineer_pnscr_spc_felica(int argc, const char* argv[], int* responseLength,
                                             uint8_t* response) {
    return run("spc", argc, argv, responseLength, response);
}

extern "C" int voskEngineer_pnscr_ese3(int argc, const char* argv[], int* responseLength,
                                       uint8_t* response) {
    return run("ese_3", argc, argv, responseLength, response);
}

extern "C" void pnscr2_testing_answer(const char* script, int result, const uint8_t* bytes,
                                      size_t count, int reportedLength) {
    std::lock_guard<std::mutex> lock(gLock);
    answers()[script] = Answer{result, std::vector<uint8_t>(bytes, bytes + count), reportedLength};
}

extern "C" void pnscr2_testing_reset(void) {
    std::lock_guard<std::mutex> lock(gLock);
    answers() = cardAnswers();
}
