// The Bluetooth-audio implementation loaded by passthrough into this process, with callbacks of
// this process and the offload library stand-in.

#include <btaudio_offload/testing.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudio.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudioCallbacks.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace offload = btaudio_offload_testing;
using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::nuvex::hardware::bluetooth_audio::V1_0::INBluetoothAudio;
using ::vendor::nuvex::hardware::bluetooth_audio::V1_0::INBluetoothAudioCallbacks;

// Answers with `answer` and keeps its death link, so a test can play the runtime's notice.
struct Callbacks : INBluetoothAudioCallbacks {
    // The default answer of 0 is the one the library gets back as 0; other answers reach it as -1.
    explicit Callbacks(int32_t a = 0) : answer(a) {}
    // Atomic because a test changes it while requestLowLatency may be reading it on the thread
    // that raises a request.
    std::atomic<int32_t> answer;
    std::mutex lock;
    std::vector<uint8_t> flags;
    // Set by linkToDeath, so die() may only be called after this object has been passed to
    // initialize_callback.
    sp<hidl_death_recipient> recipient;
    // Tells the two ways a session ends apart: an orderly end unlinks once, an end by death leaves
    // the count alone.
    int unlinks = 0;

    Return<int32_t> requestLowLatency(uint8_t flag) override {
        std::lock_guard<std::mutex> l(lock);
        flags.push_back(flag);
        return answer.load();
    }
    // Nothing is registered with a real binder runtime. The recipient is just kept, and returning
    // true makes the link look successful to the service.
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& r, uint64_t) override {
        recipient = r;
        return true;
    }
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>&) override {
        ++unlinks;
        return true;
    }
    // Returns a copy made under the lock, so a test can compare it while further requests arrive.
    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> l(lock);
        return flags;
    }
    // Runs serviceDied on the calling thread, so a test can check the outcome on the next line
    // without waiting.
    void die() { recipient->serviceDied(0, wp<IBase>(this)); }
};

class BluetoothAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service = INBluetoothAudio::getService("default", /*getStub=*/true);
        ASSERT_NE(service, nullptr);
        offload::reset();
    }
    void TearDown() override {
        // Ends a session that a failed assertion left open. Calling it again after a test has
        // already ended its session is harmless, since it returns 0 with none open. The null check
        // covers a SetUp that stopped at its assertion, because TearDown still runs then.
        if (service != nullptr) service->deinitialize_callbacks();
    }

    device::TestRoot root;
    nuvex::log::LogCapture log{false};
    sp<INBluetoothAudio> service;
};

TEST_F(BluetoothAudioTest, RelaysRequestsAndAnswersBetweenLibraryAndClient) {
    // No session yet.
    EXPECT_EQ(service->a2dp_on_low_latency_done(2), -1);
    EXPECT_TRUE(log.contains("BALL,a2dp_on_low_latency_set response failed ."));
    EXPECT_EQ(service->deinitialize_callbacks(), 0);
    EXPECT_TRUE(log.contains("BALL, btaudio is nullptr, it has been deinitialize."));

    sp<Callbacks> client = new Callbacks(0);
    ASSERT_EQ(service->initialize_callback(client), 0);
    EXPECT_TRUE(offload::loaded());
    EXPECT_EQ(offload::sessionsStarted(), 1);
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), 0);
    // The client's own number is not passed on: 5 becomes -1 for the library, though the flag 0 is
    // still delivered, as the list {1, 0} shows.
    client->answer = 5;
    EXPECT_EQ(offload::raiseLowLatencyRequest(0), -1);
    EXPECT_EQ(client->received(), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(service->a2dp_on_low_latency_done(2), 0);
    EXPECT_EQ(offload::lowLatencyStates(), std::vector<uint8_t>{2});
    EXPECT_EQ(service->a2dp_on_codec_adapter_done(7), 0);

    EXPECT_EQ(service->deinitialize_callbacks(), 0);
    EXPECT_EQ(client->unlinks, 1);
    EXPECT_FALSE(offload::loaded());
    // Back to the answer given before the first session. The recorded list still holds just 2, so
    // neither the codec adapter's 7 nor this 3 was taken as a low-latency state.
    EXPECT_EQ(service->a2dp_on_low_latency_done(3), -1);
    EXPECT_EQ(offload::lowLatencyStates(), std::vector<uint8_t>{2});
}

TEST_F(BluetoothAudioTest, ANewSessionEndsThePreviousOne) {
    sp<Callbacks> first = new Callbacks();
    sp<Callbacks> second = new Callbacks();
    ASSERT_EQ(service->initialize_callback(first), 0);
    // The first session logged its own start line; without clearing, the search below would find
    // that one instead of the second session's.
    log.clear();
    ASSERT_EQ(service->initialize_callback(second), 0);
    EXPECT_EQ(first->unlinks, 1);
    EXPECT_EQ(offload::sessionsStarted(), 2);
    std::vector<std::string> lines;
    for (const auto& e : log.entries()) lines.push_back(e.message);
    auto closed =
        std::find(lines.begin(), lines.end(), "BALL,BluetoothAudio::deinitialize_btlib closed !!!");
    auto started = std::find(lines.begin(), lines.end(), "session_started successfully.");
    // Compares positions in the log: the old library session must be closed before the new one
    // starts. If the closing line is absent, closed is the end iterator and the check fails.
    EXPECT_LT(closed, started);
    EXPECT_EQ(offload::raiseLowLatencyRequest(4), 0);
    EXPECT_TRUE(first->received().empty());
    EXPECT_EQ(second->received(), std::vector<uint8_t>{4});
}

TEST_F(BluetoothAudioTest, TheLibraryKeepsOnlyTheLatestStates) {
    sp<Callbacks> client = new Callbacks();
    ASSERT_EQ(service->initialize_callback(client), 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(service->a2dp_on_low_latency_done(i % 7), 0);
    std::vector<uint8_t> states = offload::lowLatencyStates();
    ASSERT_EQ(states.size(), 256u);
    // The 256 kept states come from i = 2744 to 2999, so the oldest is 2744 % 7 = 0 and the newest
    // 2999 % 7 = 3. Dropping from the wrong end would change these values.
    EXPECT_EQ(states.front(), (3000 - 256) % 7);
    EXPECT_EQ(states.back(), 2999 % 7);
}

TEST_F(BluetoothAudioTest, ASessionWithoutCallbacksRefusesRequests) {
    // A null client still opens a session: the library is loaded and answers get through to it,
    // but a request has nobody to go to and returns -1.
    ASSERT_EQ(service->initialize_callback(nullptr), 0);
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), -1);
    EXPECT_EQ(service->a2dp_on_low_latency_done(1), 0);
    EXPECT_EQ(service->deinitialize_callbacks(), 0);
    EXPECT_FALSE(offload::loaded());
}

TEST_F(BluetoothAudioTest, OnlyTheCurrentClientsDeathEndsTheSession) {
    sp<Callbacks> older = new Callbacks();
    sp<Callbacks> newer = new Callbacks();
    ASSERT_EQ(service->initialize_callback(older), 0);
    // Ends the session of older, which still holds the recipient from its own registration and can
    // therefore deliver a late notice.
    ASSERT_EQ(service->initialize_callback(newer), 0);
    // A notice of the ended session's client arrives late.
    older->die();
    EXPECT_TRUE(log.contains("BALL,BluetoothAudio::cleanup already done"));
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), 0);
    EXPECT_EQ(newer->received(), std::vector<uint8_t>{1});

    // This notice belongs to the running session, so it unloads the library without any call to
    // deinitialize_callbacks.
    newer->die();
    EXPECT_FALSE(offload::loaded());
    EXPECT_EQ(offload::raiseLowLatencyRequest(1), offload::kNoSession);
    // Ended by the death, no unlink on a dead object; a later client starts afresh.
    log.clear();
    EXPECT_EQ(service->deinitialize_callbacks(), 0);
    EXPECT_TRUE(log.contains("BALL, btaudio is nullptr, it has been deinitialize."));
    EXPECT_EQ(newer->unlinks, 0);
    sp<Callbacks> later = new Callbacks();
    ASSERT_EQ(service->initialize_callback(later), 0);
    EXPECT_EQ(offload::raiseLowLatencyRequest(2), 0);
    EXPECT_EQ(later->received(), std::vector<uint8_t>{2});
}

// Requests and answers run while other threads end and start sessions and unload the library.
TEST_F(BluetoothAudioTest, TeardownRacesRequestsAndAnswers) {
    // Set by the session thread when its rounds are over; the other two loops poll it to stop.
    std::atomic<bool> done{false};
    sp<Callbacks> client = new Callbacks();
    std::thread sessions([&] {
        for (int i = 0; i < 200; ++i) {
            service->initialize_callback(client);
            // Rounds 0, 3, 6 up to 198, 67 in all, end by death, so the deinitialize_callbacks
            // that follows finds nothing to end. The other 133 rounds end through that call. The
            // notice must come after initialize_callback, which supplies the recipient.
            if (i % 3 == 0) client->die();
            service->deinitialize_callbacks();
        }
        done = true;
    });
    std::thread answers([&] {
        while (!done) {
            // Either result is right, depending on whether a session is open at that instant. What
            // matters is that no other value and no crash occurs.
            int32_t r = service->a2dp_on_low_latency_done(1);
            EXPECT_TRUE(r == 0 || r == -1) << r;
        }
    });
    int requests = 0;
    while (!done) {
        int r = offload::raiseLowLatencyRequest(1);
        // 0 is a request the client answered, -1 one that was refused, and kNoSession one raised
        // while the library had no session.
        EXPECT_TRUE(r == 0 || r == -1 || r == offload::kNoSession) << r;
        ++requests;
    }
    // Both threads capture locals by reference, so they must finish before the test returns.
    sessions.join();
    answers.join();
    // Guards against a run in which the sessions ended before a single request was raised, which
    // would have tested no race.
    EXPECT_GT(requests, 0);
}

}  // namespace
