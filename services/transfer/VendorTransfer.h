#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <pthread.h>
#include <sys/time.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransfer.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransferCallback.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace transfer {
namespace V1_0 {
namespace implementation {

using ::android::sp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

// Bridges the abstract local socket named after the service to one registered callback: every
// message read from a socket connection goes to the callback, and what the callback's owner
// sends back goes to the newest connection.
class VendorTransfer : public ITransfer {
  public:
    static constexpr int kClientSlots = 10;

    // Registers the object and opens its socket server as soon as the first strong reference
    // holds it; a failed socket server ends the process with status 2.
    explicit VendorTransfer(const char* name);
    ~VendorTransfer() override;

    Return<void> setCallback(const sp<ITransferCallback>& callback) override;
    Return<bool> sendToServer(const hidl_string& data) override;

    // The process of the callback linked with cookie died: drops it while it is still the
    // registered one.
    virtual void handleHidlDeath(uint64_t cookie);

  protected:
    void onFirstRef() override;

  private:
    void init();
    void initSocketServer();
    [[noreturn]] void failSocketServer();
    static void* socketListener(void* object);
    // Runs until the object goes.
    void runListener();
    bool SocketServerhandleMessage(int fd);
    void SendMessageToSocketClient(const char* message);
    void dropStalledClient(int fd, int clientFd, uint64_t serial);
    sp<ITransferCallback> currentCallback();

    bool m_firstSelect;
    int32_t m_clientFds[kClientSlots];
    std::mutex m_clientMutex;
    // Writes to a client take turns, so that texts never interleave; a write waits for its turn
    // only within its own bound.
    std::mutex mSendMutex;
    std::condition_variable mSendTurn;
    bool mSending = false;
    struct timeval m_selectTimeout;
    int32_t m_lastClientFd;
    // Counts accepted connections: tells whether m_lastClientFd is still the one a write found.
    uint64_t mNewestSerial = 0;
    int32_t m_socketID;
    pthread_t m_listenerThread;
    char m_Name[64];
    sp<ITransferCallback> mTransferCallback;
    sp<hidl_death_recipient> mDeathRecipient;
    // Guards mTransferCallback and its cookie: HIDL threads replace it while the listener
    // reads it.
    std::mutex mCallbackMutex;
    uint64_t mCallbackCookie = 0;
    // Serializes setCallback, its death links included.
    std::mutex mRegisterMutex;
    // Ends the listener when the object goes, so it never runs on a freed object.
    int mStopPipe[2] = {-1, -1};
    std::atomic<bool> mStopping{false};
    bool mListening = false;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace transfer
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
