// The driver model behind ioctl(2) on the simulated node; other descriptors reach the system.

#include <device/path.h>
#include <device/test_root.h>
#include <display_driver/DisplayDriver.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace {

// Gives a test a device root and an open descriptor of the node. The model is shared by the whole
// process, so it is reset here to keep one test's values and failures from reaching the next. The
// descriptor is closed before root goes, as members are destroyed after the destructor's body.
struct Node {
    device::TestRoot root{true};
    int fd = -1;
    Node() {
        display_driver::reset();
        fd = open(device::path(display_driver::kNode).c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Node() {
        if (fd >= 0) close(fd);
    }
};

TEST(DisplayDriver, KeepsValuesAndAnswersBlocks) {
    Node n;
    ASSERT_GE(n.fd, 0);
    uint32_t v = 7;
    ASSERT_EQ(0, ioctl(n.fd, _IOW('o', 0x06, uint32_t), &v));  // ffl set
    EXPECT_EQ(7u, display_driver::featureValue(6));
    // Cleared so that the 7 can only come from the driver.
    v = 0;
    ASSERT_EQ(0, ioctl(n.fd, _IOWR('o', 0x07, uint32_t), &v));
    EXPECT_EQ(7u, v);

    // The read block is rail number, min, current, max, so the value set for rail 2 arrives at
    // index 2.
    uint32_t rail[4] = {2, 0, 0, 0};
    uint32_t set[2] = {2, 1250};
    ASSERT_EQ(0, ioctl(n.fd, _IOW('o', 0x01, uint32_t[2]), set));
    ASSERT_EQ(0, ioctl(n.fd, _IOWR('o', 0x02, uint32_t[4]), rail));
    EXPECT_EQ(1250u, rail[2]);
    rail[0] = 4;
    EXPECT_EQ(-1, ioctl(n.fd, _IOWR('o', 0x02, uint32_t[4]), rail));
    EXPECT_EQ(EINVAL, errno);

    char info[64] = {};
    ASSERT_EQ(0, ioctl(n.fd, _IOWR('o', 0x0c, char[64]), info));
    EXPECT_STREQ("NVX643A01", info);
    EXPECT_STREQ("1080x2400 dsc 120hz", info + 32);

    // Registers written come back from the read request.
    uint32_t w[67] = {0x51, 2, 0, 0xaa, 0xbb};
    ASSERT_EQ(0, ioctl(n.fd, _IOW('o', 0x1d, uint32_t[67]), w));
    // 64 values and then the count, hence 65 words; the two values written land at the front.
    uint32_t r[65] = {};
    ASSERT_EQ(0, ioctl(n.fd, _IOWR('o', 0x1e, uint32_t[65]), r));
    EXPECT_EQ(0xaau, r[0]);
    EXPECT_EQ(0xbbu, r[1]);
    EXPECT_EQ(2u, r[64]);
}

TEST(DisplayDriver, RefusesUnknownShapesAndFailsOnRequest) {
    Node n;
    ASSERT_GE(n.fd, 0);
    uint32_t v[4] = {};
    // In turn: a set number with the read direction added, a read number marked as write only, an
    // 8-byte argument where 4 are expected, another type letter, and a number that no request has.
    const unsigned long wrong[] = {_IOWR('o', 0x06, uint32_t), _IOW('o', 0x07, uint32_t),
                                   _IOWR('o', 0x07, uint64_t), _IOWR('p', 0x07, uint32_t),
                                   _IOWR('o', 0x29, uint32_t)};
    for (unsigned long code : wrong) {
        EXPECT_EQ(-1, ioctl(n.fd, code, v)) << std::hex << code;
        EXPECT_EQ(ENOTTY, errno);
    }
    // Only the code for 0x07 fails; the 0x09 below shows that another one still passes.
    display_driver::failRequest(_IOWR('o', 0x07, uint32_t), EIO);
    EXPECT_EQ(-1, ioctl(n.fd, _IOWR('o', 0x07, uint32_t), v));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0, ioctl(n.fd, _IOWR('o', 0x09, uint32_t), v));
    auto reqs = display_driver::requests();
    ASSERT_FALSE(reqs.empty());
    // The last record is the successful 0x09, the one before it the failed 0x07.
    EXPECT_EQ(-1, reqs[reqs.size() - 2].result);
    EXPECT_TRUE(reqs[reqs.size() - 2].out.empty());
}

TEST(DisplayDriver, KeepsOnlyTheLatestRequests) {
    Node n;
    ASSERT_GE(n.fd, 0);
    const size_t total = display_driver::kRecordedRequests + 10;
    for (uint32_t i = 0; i < total; ++i) {
        uint32_t v = i;
        ASSERT_EQ(0, ioctl(n.fd, _IOW('o', 0x06, uint32_t), &v));
    }
    auto reqs = display_driver::requests();
    ASSERT_EQ(display_driver::kRecordedRequests, reqs.size());
    auto sent = [](const display_driver::Request& r) {
        uint32_t v = 0;
        memcpy(&v, r.in.data(), sizeof(v));
        return v;
    };
    // Of the values 0 to 265 sent, the first 10 were pushed out, leaving 10 to 265.
    EXPECT_EQ(10u, sent(reqs.front()));
    EXPECT_EQ(total - 1, sent(reqs.back()));
}

// Interface calls and test commands reach the driver from several threads at once.
TEST(DisplayDriver, ConcurrentRequestsKeepEachFeature) {
    Node n;
    ASSERT_GE(n.fd, 0);
    const unsigned long sets[] = {_IOW('o', 0x06, uint32_t), _IOW('o', 0x08, uint32_t),
                                  _IOW('o', 0x0f, uint32_t), _IOW('o', 0x24, uint32_t)};
    const unsigned long gets[] = {_IOWR('o', 0x07, uint32_t), _IOWR('o', 0x09, uint32_t),
                                  _IOWR('o', 0x10, uint32_t), _IOWR('o', 0x25, uint32_t)};
    std::vector<std::thread> threads;
    // One counter for each thread, so they need no lock; they are compared after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 1; i <= 200; ++i) {
                // The last digit is the thread's number, so a value that strayed in from another
                // feature would show. Thread 3 ends on 200 * 10 + 3 = 2003.
                uint32_t v = i * 10 + static_cast<uint32_t>(t);
                if (ioctl(n.fd, sets[t], &v) != 0) ++mismatches[t];
                uint32_t got = 0;
                if (ioctl(n.fd, gets[t], &got) != 0 || got != v) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::vector<int>(4, 0), mismatches);
    EXPECT_EQ(2000u, display_driver::featureValue(6));
    EXPECT_EQ(2003u, display_driver::featureValue(25));
}

TEST(DisplayDriver, OtherDescriptorsAndAnAbsentNode) {
    Node n;
    int p[2];
    ASSERT_EQ(0, pipe(p));
    ASSERT_EQ(1, write(p[1], "x", 1));
    int avail = 0;
    // The pipe holds one unread byte, a count the model knows nothing of, so the answer must come
    // from the system.
    EXPECT_EQ(0, ioctl(p[0], FIONREAD, &avail));
    EXPECT_EQ(1, avail);
    close(p[0]);
    close(p[1]);
    n.root.remove(display_driver::kNode);
    EXPECT_LT(open(device::path(display_driver::kNode).c_str(), O_RDWR), 0);
    uint32_t v = 0;
    // What the system answers (EBADF, or ENOSYS from an emulator that knows no such request).
    EXPECT_EQ(-1, ioctl(-1, _IOWR('o', 0x07, uint32_t), &v));
    EXPECT_NE(0, errno);
}

}  // namespace
