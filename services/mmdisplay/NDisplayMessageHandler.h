#pragma once
// The multimedia display service's message thread: requests are posted to its looper and
// carried out on the thread through the post-processing controller.

#include <stdint.h>
#include <utils/Looper.h>
#include <utils/Thread.h>

#include "NMMDisplayQcomPostproc.h"

namespace android {

enum {
    MESSAGEFOSS = 0x10000,
    MESSAGEAD = 0x20000,
    MESSAGESVI = 0x40000,
    MESSAGECABC = 0x80000,
    NMMDREMESSAGE = 0x100000,
    NMMBRIGHTMESSAGE = 0x200000,
};

class NDisplayMessageHandler : public MessageHandler, public Thread {
public:
    NDisplayMessageHandler();
    ~NDisplayMessageHandler() override;

    void handleMessage(const Message& message) override;
    bool threadLoop() override;
    void onFirstRef() override;

    void waitMessage();
    int removeMessage(const sp<MessageHandler>& handler, int kind);
    int postMessage(const sp<MessageHandler>& handler, int64_t delay, int kind);

    // Tests only: ends the thread (in the program it runs for the life of the process).
    void stopForTest();
    NMMDisplayQcomPostproc& postproc() { return *mPostproc; }

private:
    sp<Looper> mLooper;
    NMMDisplayQcomPostproc* mPostproc;
};

}  // namespace android
