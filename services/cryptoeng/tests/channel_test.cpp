// The trusted-application channel against the simulated secure world: loading, retries,
// reloads, unloads, protocol errors and the timing test.

#include <log/log_capture.h>

#include <atomic>
#include <thread>

#include "cryptoeng_fixture.h"

namespace {

using namespace cryptoeng_testing;
using Events = std::vector<std::string>;

// The id goes in big-endian, so echo(7) is 00 00 00 07 followed by "-payload", twelve bytes. The
// simulated application sends such a request back unchanged, which lets a test compare the answer
// with the request itself.
Bytes echo(uint32_t id) { return cat({be(id), text("-payload")}); }

// Runs in a process of its own: answers 0 when every expectation held.
int searchScenario() {
    device::TestRoot root;
    // The image lies only in the last directory of the search, so each earlier one has to be tried
    // and given up first.
    root.write("/odm/vendor/firmware/cryptoeng.mbn", "cryptoeng\n");
    qseecom_sim::reset();
    ::android::sp<cryptoeng_hidl> service = new cryptoeng_hidl();
    auto call = [&](const Bytes& request) {
        Bytes answer;
        (void)service
            ->cryptoeng_invoke_command(::android::hardware::hidl_vec<uint8_t>(request),
                                       [&](const auto& a) { answer.assign(a.begin(), a.end()); })
            .isOk();
        return answer;
    };
    bool ok = call(echo(7)) == echo(7);
    // Each of the three directories without the image is tried three times, which makes nine
    // "missing" events before the one load that succeeds.
    Events expected;
    for (const char* dir : {"/vendor/firmware", "/firmware/image", "/my_product/vendor/firmware"}) {
        for (int i = 0; i < 3; ++i) expected.push_back(std::string("load ") + dir + " cryptoeng missing");
    }
    expected.push_back("load /odm/vendor/firmware cryptoeng ok");
    expected.push_back("bandwidth up ok");
    expected.push_back("send ok");
    ok = ok && qseecom_sim::events() == expected;
    // An application that dies is reloaded straight from the directory found.
    qseecom_sim::killApps();
    qseecom_sim::clearEvents();
    ok = ok && call(echo(8)) == echo(8);
    // A dead application is still released in full, bandwidth first and then the unload, before
    // the reload. No "missing" event may appear here: one would mean the search had started over.
    expected = {"send dead", "bandwidth down ok", "unload ok",
                "load /odm/vendor/firmware cryptoeng ok", "bandwidth up ok", "send ok"};
    ok = ok && qseecom_sim::events() == expected;
    // Only the exit code reaches the parent test, so the events are printed here to explain a
    // failure.
    if (!ok) {
        for (const auto& e : qseecom_sim::events()) fprintf(stderr, "event: %s\n", e.c_str());
    }
    return ok ? 0 : 1;
}

// Named as a program test: it starts this test program again.
TEST(CryptoengFreshProgram, FirstLoadSearchesTheDirectoriesInOrderThenKeepsTheOneFound) {
    // The found directory is kept for the process's life: the scenario needs a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(searchScenario()), ::testing::ExitedWithCode(0), "");
}

TEST_F(CryptoengTest, ApplicationStaysLoadedBetweenCommands) {
    EXPECT_EQ(echo(7), invoke(echo(7)));
    EXPECT_EQ(echo(7), invoke(echo(7)));
    EXPECT_EQ(1u, count("load /vendor/firmware cryptoeng ok"));
    EXPECT_EQ(2u, count("send ok"));
    EXPECT_EQ(1, qseecom_sim::loadedCount());
}

// Id 2 cannot run in the application already loaded. That one is unloaded, the image from the key
// folder is loaded for this single exchange, and it is unloaded again right after it.
TEST_F(CryptoengTest, KeyWriteRunsInTheKeyWritingApplication) {
    invoke(echo(7));
    qseecom_sim::clearEvents();
    Bytes keys = cat({le(2), text("key material")});
    EXPECT_EQ(cat({le(0), le(0)}), invoke(keys));
    // The application receives the bytes after the four-byte id as the keys.
    EXPECT_EQ(text("key material"), qseecom_sim::writtenKeys());
    const std::string keyDir = std::string("load ") + allkey_dir + " cryptoeng ok";
    EXPECT_EQ((Events{"bandwidth down ok", "unload ok", keyDir, "bandwidth up ok", "send ok",
                      "bandwidth down ok", "unload ok"}),
              qseecom_sim::events());
    EXPECT_EQ(0, qseecom_sim::loadedCount());
    // The next command goes back to the normal application.
    qseecom_sim::clearEvents();
    EXPECT_EQ(echo(12), invoke(echo(12)));
    EXPECT_EQ(1u, count("load /vendor/firmware cryptoeng ok"));
}

// The first word of the response decides: 0 unloads the application, anything else keeps it. The
// cases share one service, so the application left loaded by the third case is the one the fourth
// finds.
TEST_F(CryptoengTest, VerificationAnsweringZeroUnloadsTheApplication) {
    struct Case {
        Bytes request;
        Bytes response;
        int loadedAfter;
    } cases[] = {
        {le(1), cat({le(0), le(5)}), 0},
        {be(1), cat({le(0), le(5)}), 0},
        {le(1), cat({le(1), le(0)}), 1},
        {le(1), {0, 0}, 1},  // too short to hold a first word
    };
    for (const auto& c : cases) {
        qseecom_sim::setResponse(1, c.response);
        // The bytes of be(1), read in host order, give 0x01000000, so the response is set under
        // both numbers to cover both spellings of the id.
        qseecom_sim::setResponse(0x01000000, c.response);
        EXPECT_EQ(c.response.size() ? c.response : kFail, invoke(c.request));
        EXPECT_EQ(c.loadedAfter, qseecom_sim::loadedCount());
    }
}

TEST_F(CryptoengTest, FailingExchangeIsRetriedThreeTimesWithReloads) {
    qseecom_sim::failSends(100);
    EXPECT_EQ(kFail, invoke(echo(7)));
    // One first attempt and three retries make four sends. Each failure unloads the application
    // and each new attempt loads it again, hence four loads and four unloads, with nothing loaded
    // at the end.
    EXPECT_EQ(4u, count("send failed"));
    EXPECT_EQ(4u, count("load /vendor/firmware cryptoeng ok"));
    EXPECT_EQ(4u, count("unload ok"));
    EXPECT_EQ(0, qseecom_sim::loadedCount());

    qseecom_sim::reset();
    // Three failures are the most a command survives: the fourth and last attempt succeeds and its
    // answer is returned as usual.
    qseecom_sim::failSends(3);
    EXPECT_EQ(echo(7), invoke(echo(7)));
    EXPECT_EQ(3u, count("send failed"));
    EXPECT_EQ(1u, count("send ok"));
}

TEST_F(CryptoengTest, FailedUnloadKeepsTheApplicationInsteadOfReloading) {
    invoke(echo(7));
    qseecom_sim::clearEvents();
    // A single failed send would normally be cured by a retry. Here the unload before the reload
    // is refused too, so the command fails at once and no second copy is loaded over the first.
    qseecom_sim::failSends(1);
    qseecom_sim::refuseUnloads(1);
    EXPECT_EQ(kFail, invoke(echo(7)));
    EXPECT_EQ(0u, count("load /vendor/firmware cryptoeng ok"));
    EXPECT_EQ(1, qseecom_sim::loadedCount());
    // The kept application serves the next command.
    EXPECT_EQ(echo(8), invoke(echo(8)));
    EXPECT_EQ(0u, count("load /vendor/firmware cryptoeng ok"));
}

TEST_F(CryptoengTest, RefusedBandwidthReleasesTheLoadedApplication) {
    // The load itself succeeds and the bandwidth request after it is refused. The application must
    // then be unloaded again, or it would stay loaded although the command failed.
    qseecom_sim::refuseBandwidth(true, 1);
    EXPECT_EQ(kFail, invoke(echo(7)));
    EXPECT_EQ(0, qseecom_sim::loadedCount());
    EXPECT_EQ(echo(7), invoke(echo(7)));
}

TEST_F(CryptoengTest, RefusedLoadsFailTheCommandUntilTheNextOneLoads) {
    // Three refusals use up the three tries of one command, so the next command meets a simulator
    // that loads again.
    qseecom_sim::refuseLoads(3);
    EXPECT_EQ(kFail, invoke(echo(7)));
    EXPECT_EQ(3u, count("load /vendor/firmware cryptoeng refused"));
    EXPECT_EQ(0, qseecom_sim::loadedCount());
    EXPECT_EQ(echo(7), invoke(echo(7)));
}

TEST_F(CryptoengTest, ResponseLengthBeyondTheBuffersFailsWithoutRetry) {
    auto dcs = collect();
    // The first length, 8189, is below 8192 but no longer fits once a four-byte word is added. The
    // last one would wrap around to 3 in a 32-bit sum with 4, so it must not pass a check made
    // that way.
    for (uint32_t word : {kReplyBufferSize - 3, kReplyBufferSize + 1, 0xffffffffu}) {
        qseecom_sim::clearEvents();
        qseecom_sim::lieLength(word);
        EXPECT_EQ(kFail, invoke(echo(7)));
        // The exchange itself succeeded and only its length was refused, so sending again is not
        // attempted.
        EXPECT_EQ(1u, count("send ok"));
        EXPECT_EQ(0u, count("send failed"));
    }
    // Nothing was left to report.
    EXPECT_TRUE(dcs->taken().empty());
    EXPECT_EQ(echo(7), invoke(echo(7)));
}

TEST_F(CryptoengTest, InvalidParametersSendNothing) {
    nuvex::log::LogCapture log(false);
    uint8_t reply[kReplyBufferSize];
    uint32_t length = 0;
    Bytes big(kReplyBufferSize - 3, 1);
    EXPECT_EQ(-1, crypto_eng_invoke_command(big.data(), big.size(), reply, &length));
    // The reply length is also read on entry: 8193 exceeds the reply buffer and refuses a request
    // of only 8 bytes.
    length = kReplyBufferSize + 1;
    EXPECT_EQ(-1, crypto_eng_invoke_command(big.data(), 8, reply, &length));
    EXPECT_EQ(-1, crypto_eng_invoke_command(nullptr, 0, reply, &length));
    EXPECT_TRUE(log.contains("invoke_command params invaild."));
    EXPECT_TRUE(qseecom_sim::events().empty());
}

TEST_F(CryptoengTest, TimingTestLoadsExercisesAndUnloadsEachIteration) {
    invoke(echo(7));
    qseecom_sim::clearEvents();
    // The iteration count is the word at offset 20, after the id and sixteen further bytes.
    Bytes request = cat({le(222), Bytes(16, 0), le(3)});
    Bytes answer = invoke(request);
    ASSERT_EQ(24u, answer.size());
    // The answer starts with its own total length, 24 bytes, and a status of 0; four averages of
    // four bytes each follow.
    EXPECT_EQ(cat({le(24), le(0)}), Bytes(answer.begin(), answer.begin() + 8));
    uint32_t avg[4];
    memcpy(avg, answer.data() + 8, sizeof(avg));
    EXPECT_GE(avg[3], avg[0]);
    EXPECT_GE(avg[3], avg[1]);
    EXPECT_GE(avg[3], avg[2]);
    EXPECT_EQ(4u, count("unload ok"));  // the loaded one first, then one per iteration
    EXPECT_EQ(3u, count("load /vendor/firmware cryptoeng ok"));
    EXPECT_EQ(3u, count("send ok"));
    EXPECT_EQ(0, qseecom_sim::loadedCount());
}

// A device runs for weeks: thousands of commands to the application leave no more behind than
// the latest of what it was asked.
TEST_F(CryptoengTest, ManyCommandsKeepABoundedRecord) {
    // A command loads the application, a verification answering 0 unloads it again.
    qseecom_sim::setResponse(1, Bytes(8, 0));
    const Events cycle = {"load /vendor/firmware cryptoeng ok",
                          "bandwidth up ok",
                          "send ok",
                          "send ok",
                          "bandwidth down ok",
                          "unload ok"};
    // Mismatches are counted rather than checked one by one, so a break gives one failure instead
    // of thousands.
    size_t wrong = 0;
    for (size_t i = 0; i < 4 * qseecom_sim::kRecordedEvents; ++i) {
        wrong += invoke(echo(7)) != echo(7);
        wrong += invoke(le(1)) != Bytes(8, 0);
    }
    EXPECT_EQ(0u, wrong);
    Events events = qseecom_sim::events();
    // Each round adds six events, far more in total than the record holds. It must be exactly full
    // and end with the latest round, which shows that the oldest events are the ones dropped.
    ASSERT_EQ(qseecom_sim::kRecordedEvents, events.size());
    EXPECT_EQ(cycle, Events(events.end() - cycle.size(), events.end()));
    EXPECT_EQ(0, qseecom_sim::loadedCount());
}

TEST_F(CryptoengTest, TimingTestFailuresAnswerTheFailureWords) {
    // A failure has the same layout as a success, without averages: a total length of 8 and a
    // status of 1.
    const Bytes failure = cat({le(8), le(1)});
    EXPECT_EQ(failure, invoke(cat({be(222), Bytes(16, 0), le(0)})));
    EXPECT_EQ(failure, invoke(cat({le(222), Bytes(16, 0), le(static_cast<uint32_t>(-4))})));
    // No iteration count: nothing is read past the request.
    EXPECT_EQ(failure, invoke(cat({le(222), Bytes(16, 0), Bytes{3}})));
    // Counts of 0 and -4 and a request cut off after 21 bytes are all turned down before an
    // application is even loaded.
    EXPECT_TRUE(qseecom_sim::events().empty());
    // An exchange failing inside the loop leaves that application loaded.
    qseecom_sim::failSends(1);
    // Unlike an ordinary command, the timing test does not retry: one failed send ends it. The
    // application that stays loaded is unloaded by the fixture's TearDown.
    EXPECT_EQ(failure, invoke(cat({le(222), Bytes(16, 0), le(2)})));
    EXPECT_EQ(1, qseecom_sim::loadedCount());
}

}  // namespace

namespace {

using namespace cryptoeng_testing;

TEST_F(CryptoengTest, ConcurrentCommandsAreExchangedOneAtATime) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Id, counter and length differ between threads, with requests of 8, 108, 208 and
                // 308 bytes, so an answer handed to the wrong caller or overwritten by another
                // exchange does not match.
                Bytes request = cat({be(60 + t), le(static_cast<uint32_t>(i)), Bytes(t * 100, 'x')});
                Bytes answer;
                (void)service
                    ->cryptoeng_invoke_command(request,
                                               [&](const auto& a) { answer.assign(a.begin(), a.end()); })
                    .isOk();
                if (answer != request) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    // All four threads share one loaded application. A second load would mean two of them had
    // found none loaded at the same time.
    EXPECT_EQ(1u, count("load /vendor/firmware cryptoeng ok"));
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), count("send ok"));
}

}  // namespace
