// Runs display requests one at a time on a dedicated thread. postMessage() puts an integer on the
// looper, the thread's pollOnce() picks it up and calls handleMessage(), and that splits the
// integer into a kind and a level for the controller. Creating the handler blocks until the
// controller has found its service, so the thread does not start before then.
#define LOG_TAG "NDisplayMessageHandler"

#include "NDisplayMessageHandler.h"

#include <log/log.h>

namespace android {

NDisplayMessageHandler::NDisplayMessageHandler()
    : Thread(true), mLooper(new Looper(true)), mPostproc(new NMMDisplayQcomPostproc()) {
    mPostproc->init();
}

// The running thread holds the handler, so nothing uses the controller any more by now.
NDisplayMessageHandler::~NDisplayMessageHandler() {
    mLooper.clear();
    delete mPostproc;
}

void NDisplayMessageHandler::onFirstRef() {
    // Started here and not in the constructor because run() takes a strong reference to this
    // object, which would be dropped again, destroying it, before any owner held one.
    run("NDisplayMessageHandler", -9, 0);
}

bool NDisplayMessageHandler::threadLoop() {
    waitMessage();
    // False ends the thread; waitMessage() comes back only when an exit was requested.
    return false;
}

void NDisplayMessageHandler::waitMessage() {
    // exitPending() only ever holds in tests.
    while (!exitPending()) {
        // -1 waits without a timeout; handleMessage() runs inside this call.
        int result = mLooper->pollOnce(-1);
        switch (result) {
            case Looper::POLL_WAKE:
            case Looper::POLL_CALLBACK:
            case Looper::POLL_TIMEOUT:
                break;
            case Looper::POLL_ERROR:
                ALOGE("Looper::POLL_ERROR");
                break;
            default:
                ALOGE("Looper::pollOnce() returned unknown status %d", result);
                break;
        }
    }
}

int NDisplayMessageHandler::removeMessage(const sp<MessageHandler>& handler, int kind) {
    ALOGI("removeMessage come in, line=%d", 121);
    if (kind == -1) {
        mLooper->removeMessages(handler);
    } else {
        mLooper->removeMessages(handler, kind);
    }
    return 0;
}

int NDisplayMessageHandler::postMessage(const sp<MessageHandler>& handler, int64_t delay,
                                        int kind) {
    ALOGI("postMessage come in, line=%d", 132);
    // The delay is in nanoseconds; zero and negative values post at once.
    if (delay >= 1) {
        mLooper->sendMessageDelayed(delay, handler, Message(kind));
    } else {
        mLooper->sendMessage(handler, Message(kind));
    }
    return 0;
}

void NDisplayMessageHandler::handleMessage(const Message& message) {
    uint32_t kind = static_cast<uint32_t>(message.what);
    uint32_t high = kind & 0xffff0000u;
    uint32_t level = kind & 0xffffu;
    // The whole upper half must match: 0x40001 gives kind 0x40000 and level 1, while 0x30001
    // combines two kinds and lands in the default case.
    switch (high) {
        case MESSAGEFOSS:
            ALOGI("handleMessage MESSAGEFOSS");
            mPostproc->handleFOSSAction(level);
            break;
        case MESSAGEAD:
            ALOGI("handleMessage MESSAGEAD");
            if (mPostproc->mbADOn) {
                mPostproc->handleADAAction(level);
            } else if (mPostproc->mbLTMOn) {
                mPostproc->handleLTMAction(level);
            }
            break;
        case MESSAGESVI:
            ALOGI("handleMessage MESSAGESVI");
            mPostproc->handleSVIAction(level);
            break;
        case MESSAGECABC:
            ALOGI("handleMessage MESSAGECABC");
            break;
        case NMMDREMESSAGE:
            ALOGI("handleMessage NMMDREMESSAGE");
            break;
        case NMMBRIGHTMESSAGE:
            ALOGI("handleMessage NMMBRIGHTMESSAGE");
            break;
        default:
            ALOGE("handleMessage did not support this message");
            break;
    }
}

void NDisplayMessageHandler::stopForTest() {
    requestExit();
    // requestExit() merely sets a flag, so a thread asleep in pollOnce(-1) would not see it and
    // join() would hang.
    mLooper->wake();
    join();
    // A message still waiting would keep the handler alive through the looper.
    mLooper->removeMessages(this);
}

}  // namespace android
