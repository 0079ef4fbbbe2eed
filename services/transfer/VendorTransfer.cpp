#define LOG_TAG "VENDOR_TRANSFER"

#include "VendorTransfer.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <hidl/HidlBinderSupport.h>
#include <log/log.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace vendor {
namespace nuvex {
namespace hardware {
namespace transfer {
namespace V1_0 {
namespace implementation {

using ::android::wp;
using ::android::hidl::base::V1_0::IBase;

namespace {

constexpr int kListenBacklog = 4;
constexpr size_t kMessageMax = 255;
constexpr int kCallbackWaits = 400;
constexpr useconds_t kCallbackWaitUs = 10 * 1000;
constexpr int kWriteAttempts = 6;
// How long a write waits for a client that does not take its text.
constexpr auto kSendBound = std::chrono::seconds(1);

// Waits until fd takes more bytes; false when the deadline passes first.
bool waitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

class TransferDeathRecipient : public hidl_death_recipient {
  public:
    explicit TransferDeathRecipient(const wp<VendorTransfer>& owner) : mOwner(owner) {}
    void serviceDied(uint64_t cookie, const wp<IBase>& /*who*/) override {
        sp<VendorTransfer> owner = mOwner.promote();
        if (owner != nullptr) owner->handleHidlDeath(cookie);
    }

  private:
    wp<VendorTransfer> mOwner;
};

}  // namespace

VendorTransfer::VendorTransfer(const char* name)
    : m_firstSelect(true),
      m_selectTimeout{1, 0},
      m_lastClientFd(-1),
      m_socketID(-1),
      m_listenerThread() {
    for (int32_t& fd : m_clientFds) fd = -1;
    snprintf(m_Name, sizeof(m_Name), "%s", name != nullptr ? name : "");
    mDeathRecipient = new TransferDeathRecipient(this);
    if (pipe2(mStopPipe, O_CLOEXEC) != 0) mStopPipe[0] = mStopPipe[1] = -1;
}

VendorTransfer::~VendorTransfer() {
    ALOGI("[%s] ~VendorTransfer", m_Name);
    mStopping = true;
    if (mListening && mStopPipe[1] >= 0) {
        char stop = 0;
        (void)!write(mStopPipe[1], &stop, 1);
        pthread_join(m_listenerThread, nullptr);
    }
    bool lastHasSlot = false;
    for (int32_t fd : m_clientFds) {
        if (fd < 0) continue;
        lastHasSlot = lastHasSlot || fd == m_lastClientFd;
        close(fd);
    }
    if (m_lastClientFd >= 0 && !lastHasSlot) close(m_lastClientFd);
    for (int fd : {m_socketID, mStopPipe[0], mStopPipe[1]}) {
        if (fd >= 0) close(fd);
    }
}

// Registration hands out references to the object: done once a reference holds it, so a
// refused registration cannot free it while it is being built.
void VendorTransfer::onFirstRef() { init(); }

void VendorTransfer::init() {
    ALOGI("transfer name = [%s]", m_Name);
    ::android::status_t status = registerAsService(m_Name);
    if (status == ::android::OK) {
        ALOGI("transfer() registerAsService() for name=[%s] successful status=[%d]", m_Name,
              status);
    } else {
        ALOGI("transfer() registerAsService() for name=[%s] failed status=[%d]", m_Name, status);
    }
    ALOGI("Create transfer Done for m_Name = %s!", m_Name);
    initSocketServer();
}

void VendorTransfer::initSocketServer() {
    m_socketID = socket_local_server(m_Name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (m_socketID < 0) {
        int err = errno;
        ALOGE("m_socketID<0 ");
        ALOGE("socket server create failed , errno = %d", err);
        failSocketServer();
    }
    if (listen(m_socketID, kListenBacklog) < 0) {
        ALOGE("listen error\n");
        failSocketServer();
    }
    mListening = pthread_create(&m_listenerThread, nullptr, socketListener, this) == 0;
    if (!mListening) {
        ALOGI("[%s] Failed to create socket server thread!", m_Name);
        failSocketServer();
    }
    ALOGD("[%s] Success to setup socket local server!", m_Name);
}

void VendorTransfer::failSocketServer() {
    ALOGD("Fail to setup socket local server, exit(2)");
    if (m_socketID >= 1) {
        shutdown(m_socketID, SHUT_RDWR);
        close(m_socketID);
    }
    exit(2);
}

void* VendorTransfer::socketListener(void* object) {
    static_cast<VendorTransfer*>(object)->runListener();
    return nullptr;
}

sp<ITransferCallback> VendorTransfer::currentCallback() {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    return mTransferCallback;
}

Return<void> VendorTransfer::setCallback(const sp<ITransferCallback>& callback) {
    ALOGI("[%s] setCallback()", m_Name);
    // One death link, the registered callback's: the same object set again keeps its link, and
    // a callback replaced loses its own, so that no number of calls piles links up.
    std::lock_guard<std::mutex> registering(mRegisterMutex);
    sp<ITransferCallback> previous = currentCallback();
    if (callback != nullptr && ::android::hardware::interfacesEqual(previous, callback)) {
        return ::android::hardware::Void();
    }
    uint64_t cookie;
    {
        std::lock_guard<std::mutex> lock(mCallbackMutex);
        mTransferCallback = callback;
        cookie = ++mCallbackCookie;
    }
    // The outcomes change nothing; a failed call must not stop the service either.
    if (previous != nullptr) {
        Return<bool> unlinked = previous->unlinkToDeath(mDeathRecipient);
        (void)unlinked.isOk();
    }
    if (callback != nullptr) {
        Return<bool> linked = callback->linkToDeath(mDeathRecipient, cookie);
        (void)linked.isOk();
    }
    return ::android::hardware::Void();
}

Return<bool> VendorTransfer::sendToServer(const hidl_string& data) {
    ALOGI("[%s] sendToServer() data = [%s]", m_Name, data.c_str());
    char text[kMessageMax + 1] = {};
    // Up to the first zero byte, and never past the buffer.
    strncpy(text, data.c_str(), kMessageMax);
    SendMessageToSocketClient(text);
    return false;
}

void VendorTransfer::handleHidlDeath(uint64_t cookie) {
    sp<ITransferCallback> dead;
    {
        std::lock_guard<std::mutex> lock(mCallbackMutex);
        if (cookie != mCallbackCookie || mTransferCallback == nullptr) {
            ALOGI("[%s] a replaced callback died; the registered one stays", m_Name);
            return;
        }
        ALOGD("handleHidlDeath():client [%s] died. ", m_Name);
        dead = std::move(mTransferCallback);
    }
}

void VendorTransfer::runListener() {
    ALOGD("runListener");
    for (;;) {
        // poll, not select: descriptors of 1024 and more are fine.
        std::vector<pollfd> ready{{m_socketID, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
        std::vector<int> slotOf{-1, -1};
        {
            std::lock_guard<std::mutex> lock(m_clientMutex);
            for (int i = 0; i < kClientSlots; ++i) {
                if (m_clientFds[i] >= 1) {
                    ready.push_back({m_clientFds[i], POLLIN, 0});
                    slotOf.push_back(i);
                }
            }
        }
        int timeoutMs =
            m_firstSelect
                ? static_cast<int>(m_selectTimeout.tv_sec * 1000 + m_selectTimeout.tv_usec / 1000)
                : -1;
        int n = poll(ready.data(), ready.size(), timeoutMs);
        if (n < 0) {
            int err = errno;
            ALOGE("select failed (%s), errno = %d", strerror(err), err);
            sleep(1);
            continue;
        }
        if (n == 0) {
            ALOGE("select timeout");
            m_firstSelect = false;
            continue;
        }
        if (ready[1].revents != 0) return;
        ALOGD("transfer select done");
        m_firstSelect = false;

        if (ready[0].revents != 0) {
            ALOGD("transfer begin to accept");
            int fd = accept4(m_socketID, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                int err = errno;
                ALOGE("accept failed (%s) , errno = %d", strerror(err), err);
                sleep(1);
                continue;
            }
            ALOGD("transfer accept done");
            std::lock_guard<std::mutex> lock(m_clientMutex);
            bool lastHasSlot = false;
            bool placed = false;
            for (int32_t& slot : m_clientFds) {
                if (slot >= 0 && slot == m_lastClientFd) lastHasSlot = true;
                if (slot < 0 && !placed) {
                    slot = fd;
                    placed = true;
                }
            }
            // A newest connection that got no slot is never read; once it is no longer the
            // newest nothing is written to it either.
            if (m_lastClientFd >= 0 && !lastHasSlot) close(m_lastClientFd);
            m_lastClientFd = fd;
            ++mNewestSerial;
        }

        for (size_t k = 2; k < ready.size(); ++k) {
            if (ready[k].revents == 0) continue;
            int fd = ready[k].fd;
            if (SocketServerhandleMessage(fd)) continue;
            std::lock_guard<std::mutex> lock(m_clientMutex);
            // Closed under the lock, so no write can reach its number once reused.
            close(fd);
            ALOGE("transfer client:%d broken", fd);
            m_clientFds[slotOf[k]] = -1;
            if (m_lastClientFd == fd) m_lastClientFd = -1;
        }
    }
}

bool VendorTransfer::SocketServerhandleMessage(int fd) {
    char buf[kMessageMax + 1] = {};
    ssize_t n = read(fd, buf, kMessageMax);
    if (n < 0) {
        int err = errno;
        ALOGE("read() failed (%s), errno = %d", strerror(err), err);
        return false;
    }
    if (n == 0) return false;
    ALOGI("%s SocketServerhandleMessage receive [%s], from fd = %d", m_Name, buf, fd);

    sp<ITransferCallback> callback;
    int retryCount = kCallbackWaits;
    while (retryCount-- > 0) {
        callback = currentCallback();
        if (callback != nullptr || mStopping) break;
        usleep(kCallbackWaitUs);
    }
    ALOGI("%s check mTransferCallback is null retryCount = %d", m_Name, retryCount);

    if (callback != nullptr) {
        ALOGI("%s send hidl client [%s]", m_Name, buf);
        // A client that died is only noticed by its death notice.
        Return<bool> delivered = callback->callbackToClient(buf);
        (void)delivered.isOk();
        return true;
    }
    if (n > static_cast<ssize_t>(kMessageMax) - 2) return true;
    buf[n] = ',';
    buf[n + 1] = '0';
    ALOGE("%s send hidl client [%s] fail,for hal client dead!", m_Name, buf);
    SendMessageToSocketClient(buf);
    return true;
}

void VendorTransfer::SendMessageToSocketClient(const char* message) {
    // One bound for the whole write, its wait behind other writes included.
    const auto deadline = std::chrono::steady_clock::now() + kSendBound;
    int lastFd;
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        lastFd = m_lastClientFd;
    }
    ALOGD("Send Messageto APK: %s, fd = %d.", message, lastFd);
    char buf[512] = {};
    snprintf(buf, sizeof(buf), "%s", message);
    size_t count = strlen(buf);
    ALOGD("Send Messageto APK cmdAck : %s", buf);

    // Texts go out one at a time and whole. The client lock is held only to find the newest
    // connection and to let go of it: a client that stops reading must not hold up the listener
    // or the callers while a write waits for it.
    {
        std::unique_lock<std::mutex> turn(mSendMutex);
        if (!mSendTurn.wait_until(turn, deadline, [this] { return !mSending; })) {
            turn.unlock();
            // The write before this one still waits for its client, which it drops itself when
            // its own bound ends; this text is not sent, so none is cut or sent out of turn.
            ALOGD("Send Message to client: [%s], result = %d", buf, 0);
            return;
        }
        mSending = true;
    }
    struct TurnEnd {
        VendorTransfer* self;
        ~TurnEnd() {
            {
                std::lock_guard<std::mutex> turn(self->mSendMutex);
                self->mSending = false;
            }
            self->mSendTurn.notify_all();
        }
    } turnEnd{this};
    int fd = -1;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        lastFd = m_lastClientFd;
        serial = mNewestSerial;
        // A copy of the descriptor: the listener may close the connection meanwhile, and its
        // number may then name another file.
        if (lastFd >= 1) fd = fcntl(lastFd, F_DUPFD_CLOEXEC, 0);
        if (lastFd >= 1 && fd < 0) ALOGE("Failed to write socket, errno=%d", errno);
    }
    int result = 0;
    if (fd >= 0) {
        size_t written = 0;
        bool stalled = false;
        for (int attempt = 0; attempt < kWriteAttempts;) {
            // No SIGPIPE from a peer that has gone: the write fails instead.
            ssize_t n = send(fd, buf + written, count - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                int err = errno;
                if (err == EINTR) {
                    ++attempt;
                    continue;
                }
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    if (waitWritable(fd, deadline)) continue;
                    stalled = true;
                    break;
                }
                ALOGE("Failed to write socket, errno=%d", err);
                break;
            }
            written += static_cast<size_t>(n);
            if (written == count) {
                result = 1;
                break;
            }
            // The rest follows; what the client has is not sent again.
            ALOGE("incomplete write socket %d(%d:%d), and resend it.", lastFd, static_cast<int>(n),
                  static_cast<int>(count));
            ++attempt;
        }
        if (stalled) dropStalledClient(fd, lastFd, serial);
        close(fd);
    }
    ALOGD("Send Message to client: [%s], result = %d", buf, result);
}

// Ends the connection for both sides; the listener then reads its end and frees its slot.
void VendorTransfer::dropStalledClient(int fd, int clientFd, uint64_t serial) {
    ALOGE("transfer client:%d does not read, dropped", clientFd);
    shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (serial != mNewestSerial || m_lastClientFd != clientFd) return;
    bool hasSlot = false;
    for (int32_t slot : m_clientFds) hasSlot = hasSlot || slot == clientFd;
    // Never read, so the listener would never close it.
    if (!hasSlot) close(clientFd);
    m_lastClientFd = -1;
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace transfer
}  // namespace hardware
}  // namespace nuvex
}  // namespace vendor
