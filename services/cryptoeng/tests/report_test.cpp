// The report of forwarded commands to the data-collection service: its exact pair, and when
// there is none.

#include <log/log_capture.h>

#include "cryptoeng_fixture.h"

namespace {

using namespace cryptoeng_testing;

// The fixed start of a report line: tag, event and key. Each test appends the id and the result.
const std::string kEvent = "20120 cryptoeng_event cryptoeng_id_ret=";

TEST_F(CryptoengTest, ForwardedCommandIsReportedAsBigEndianIdAndResult) {
    auto dcs = collect();
    const Bytes response = {0, 0, 0, 0, 0, 0, 0, 2};
    // The simulator looks replies up by the id as a little-endian word, so the big-endian 7 has to
    // be registered as 0x07000000 and the little-endian one as 7.
    qseecom_sim::setResponse(0x07000000, response);
    qseecom_sim::setResponse(7, response);
    EXPECT_EQ(response, invoke(cat({be(7), text("abcd")})));
    EXPECT_EQ(response, invoke(cat({le(7), text("abcd")})));
    // A failed exchange is reported with what the buffer then held: the command itself.
    qseecom_sim::failSends(100);
    // Bytes 4 to 7 of the command are zero, hence the reported result 0.
    EXPECT_EQ(kFail, invoke(cat({be(12), le(0)})));
    // The id is read as big-endian whatever the sender meant, so a little-endian 7 is reported as
    // 7 * 2^24 = 117440512.
    EXPECT_EQ((std::vector<std::string>{kEvent + "7:2", kEvent + "117440512:2", kEvent + "12:0"}),
              dcs->taken());
}

TEST_F(CryptoengTest, NothingIsReportedOutsideNormalBootOrForShortExchanges) {
    // The mode has to match exactly: a trailing space or a capital letter already stops the
    // report.
    for (const char* mode : {"normal ", "charger", "Normal"}) {
        SCOPED_TRACE(mode);
        device::TestRoot fresh;
        fresh.write("/vendor/firmware/cryptoeng.mbn", "cryptoeng\n");
        auto dcs = collect(mode);
        invoke(cat({be(7), text("abcd")}));
        EXPECT_TRUE(dcs->taken().empty());
    }
    auto unset = collect(nullptr);
    invoke(cat({be(7), text("abcd")}));
    EXPECT_TRUE(unset->taken().empty());

    auto dcs = collect();
    invoke(be(7));                        // 4-byte response
    invoke({7, 0, 0});                    // request shorter than 4 bytes
    invoke(cat({be(53)}));                // a local command
    // Both replies are eight bytes, long enough to be reported, so the missing reports come from
    // the ids 5 and 17 themselves.
    qseecom_sim::setResponse(0x05000000, cat({le(0), le(0x11223344)}));
    qseecom_sim::setResponse(17, cat({le(0), le(0x11223344)}));
    invoke(cat({be(5), text("abcd")}));   // decryptions, in either byte order
    invoke(cat({le(17), text("abcd")}));
    EXPECT_TRUE(dcs->taken().empty());
}

TEST_F(CryptoengTest, OutLineIsLoggedForSmallIdsAndNonZeroResults) {
    // Ids 1 to 99 are logged with any result and id 100 only with a result other than zero. Id 0
    // stays out even with result 3.
    struct Case {
        uint32_t id;
        uint32_t result;
        bool logged;
    } cases[] = {{1, 0, true}, {99, 0, true}, {100, 0, false}, {100, 3, true}, {0, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Bytes response = cat({le(1), be(c.result)});
        qseecom_sim::setResponse(__builtin_bswap32(c.id), response);
        // A new capture for each case keeps a line logged by an earlier one from matching.
        nuvex::log::LogCapture log(false);
        EXPECT_EQ(response, invoke(cat({be(c.id), le(0)})));
        std::string line = "cryptoeng_invoke_command out:" + std::to_string(c.id) + " " +
                           std::to_string(c.id) + " " + std::to_string(c.result);
        EXPECT_EQ(c.logged, log.contains(line));
    }
}

}  // namespace
