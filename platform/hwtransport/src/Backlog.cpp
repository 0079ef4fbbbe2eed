// The backlog and timers: what waits to be sent, the budgets that hold a peer process back,
// and the timer's jobs.

#define LOG_TAG "hwtransport"

#include "Backlog.h"

#include <fcntl.h>
#include <log/log.h>
#include <malloc.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "Node.h"
#include "PoolIds.h"

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::FAILED_TRANSACTION;
using android::OK;

namespace {

// How long after a departure freed memory goes back to the system, so that one trim serves many.
constexpr auto kTrimDelay = std::chrono::milliseconds(200);
// How often the pids of names made up are looked at while there are some.
constexpr auto kSweepDelay = std::chrono::seconds(2);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Budgets

namespace {

// Whether taking bytes off a measure that was before brings it to a bound or below.
bool crossed(size_t before, size_t bytes, size_t bound) {
    return before > bound && before - bytes <= bound;
}

// Whether a process that had before kept gets below a bound it may be held back at.
bool madeRoom(size_t before, size_t bytes, size_t total) {
    return crossed(before, bytes, Budgets::kPerPeer) ||
           (total > Budgets::kTotal && crossed(before, bytes, Budgets::kFloor));
}

}  // namespace

PeerBudget::PeerBudget(Budgets* all, int pidfd, uint64_t serial)
    : mAll(all), mPidfd(pidfd >= 0 ? fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1), mSerial(serial) {}

PeerBudget::~PeerBudget() {
    mAll->mTotal -= mKept + mRoom;
    mAll->mTotalKept -= mKept;
    if (mPidfd >= 0) ::close(mPidfd);
}

bool PeerBudget::endedNow() {
    if (ended()) return true;
    struct pollfd p = {mPidfd, POLLIN, 0};
    if (mPidfd >= 0 && ::poll(&p, 1, 0) > 0) markEnded();
    return ended();
}

void PeerBudget::charge(size_t bytes) {
    mKept += bytes;
    mAll->mTotalKept += bytes;
    mAll->mTotal += bytes;
}

void PeerBudget::chargeRoom(size_t bytes) {
    mRoom += bytes;
    mAll->mTotal += bytes;
}

void PeerBudget::credit(size_t bytes) {
    if (bytes == 0) return;
    const size_t kept = mKept.fetch_sub(bytes);
    const size_t room = mRoom;
    const size_t totalKept = mAll->mTotalKept.fetch_sub(bytes);
    const size_t total = mAll->mTotal.fetch_sub(bytes);
    if (madeRoom(kept, bytes, totalKept) || madeRoom(kept + room, bytes, total) ||
        crossed(totalKept, bytes, Budgets::kTotal) || crossed(total, bytes, Budgets::kTotal)) {
        mAll->roomMade();
    }
}

void PeerBudget::creditRoom(size_t bytes) {
    if (bytes == 0) return;
    const size_t room = mRoom.fetch_sub(bytes);
    const size_t kept = mKept;
    const size_t total = mAll->mTotal.fetch_sub(bytes);
    if (madeRoom(kept + room, bytes, total) || crossed(total, bytes, Budgets::kTotal)) {
        mAll->roomMade();
    }
}

void PeerBudget::finished(uint64_t connection) {
    uint64_t holder = connection;
    if (mFinishing == connection && mFinishing.compare_exchange_strong(holder, 0)) {
        mAll->roomMade();
    }
}

std::shared_ptr<PeerBudget> Budgets::of(uint32_t pid, int pidfd) {
    auto of = mOf.lock();
    std::weak_ptr<PeerBudget>& entry = of->byPid[pid];
    std::shared_ptr<PeerBudget> b = entry.lock();
    // A pid is given to another process only once the one before ended: the budget of a process
    // that ended, whether or not its end was heard of yet, is not the one of whoever has its pid
    // now.
    if (b && !b->endedNow()) return b;
    b = std::make_shared<PeerBudget>(this, pidfd, of->nextSerial++);
    entry = b;
    return b;
}

size_t Budgets::forgetUnused() {
    auto of = mOf.lock();
    for (auto it = of->byPid.begin(); it != of->byPid.end();) {
        it = it->second.expired() ? of->byPid.erase(it) : std::next(it);
    }
    return of->byPid.size();
}

size_t Budgets::records() { return mOf.lock()->byPid.size(); }

// ---------------------------------------------------------------------------------------------
// Backlog

status_t Backlog::keep(const std::vector<uint8_t>& msg, size_t sent, const std::vector<int>& fds) {
    Entry e;
    if (sent == 0) {
        for (int fd : fds) {
            int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                const bool notOne = fd < 0 || errno == EBADF;
                closeAll(e.fds);
                return notOne ? BAD_VALUE : FAILED_TRANSACTION;
            }
            e.fds.push_back(copy);
        }
    }
    e.bytes.assign(msg.begin() + static_cast<ptrdiff_t>(sent), msg.end());
    mBytes += e.bytes.size();
    mBudget->charge(e.bytes.size());
    mQueue.push_back(std::move(e));
    return OK;
}

status_t Backlog::sendOn(int fd, bool* progress) {
    static const std::vector<int> kNone;
    *progress = false;
    while (!mQueue.empty()) {
        Entry& e = mQueue.front();
        size_t sent = 0;
        status_t err = sendSome(fd, e.bytes.data() + e.at, e.bytes.size() - e.at,
                                e.at == 0 ? e.fds : kNone, &sent);
        if (sent > 0) {
            *progress = true;
            if (e.at == 0) closeAll(e.fds);
            e.at += sent;
            credit(sent);
        }
        if (err != OK) return err;
        mQueue.pop_front();
    }
    return OK;
}

void Backlog::clear() {
    for (Entry& e : mQueue) closeAll(e.fds);
    mQueue.clear();
    credit(mBytes);
}

void Backlog::credit(size_t bytes) {
    mBytes -= bytes;
    mBudget->credit(bytes);
}

// ---------------------------------------------------------------------------------------------
// Flow control

bool Node::overBudget(Connection& c, bool claim) const {
    // A connection read to its end after its process ended keeps to the budget too: hundreds of
    // them are read at once.
    PeerBudget& b = *c.budget;
    // What was read already is served while what waits to go has room: serving it is what
    // frees its room.
    if (c.whole) return mBudgets.over(b, false);
    if (!mBudgets.over(b, true)) return false;
    // Beyond it, a message begun is read to its end while what waits to go has room, on one
    // connection of the process at a time: whatever the room messages begun on its other
    // connections take, which goes as each is finished in its turn (were they to wait for each
    // other, none would be read again), and however large the message.
    if (!c.partial || mBudgets.over(b, false)) return true;
    return claim ? !b.finishes(c.id) : b.turnTaken(c.id);
}

bool Node::heldBackLocked(const std::shared_ptr<Connection>& c, Connection::Readers& r) {
    if (r.held) return true;
    if (!overBudget(*c, true)) return false;
    r.held = true;
    {
        auto listed = mHeld.lock();
        listed->push_back(c);
        mHeldCount = listed->size();
    }
    // Room may have been made before it was listed, and nobody would look again.
    if (!overBudget(*c, true)) r.held = false;
    return r.held;
}

void Node::roomMade() {
    if (mHeldCount == 0 || mReleaseDue.exchange(true)) return;
    // Told through the sets the pool's threads and the waiting threads watch, not queued as the
    // pool's work: a pool's only thread may be waiting for a call back held back here.
    const uint64_t one = 1;
    (void)!::write(mRoomFd, &one, sizeof(one));
}

void Node::readAgain(const std::shared_ptr<Connection>& c) {
    mReadAgain.lock()->push_back(c);
    // Told as room is, for the same reason: were it queued as the pool's work, a pool's only
    // thread waiting for a call back in that input would never read it.
    if (mReleaseDue.exchange(true)) return;
    const uint64_t one = 1;
    (void)!::write(mRoomFd, &one, sizeof(one));
}

void Node::roomTold(bool serve) {
    uint64_t count;
    (void)!::read(mRoomFd, &count, sizeof(count));
    watch(mRoomFd, pool::kRoomId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
    mReleaseDue = false;
    readListed(serve);
    releaseHolds(serve);
}

void Node::readListed(bool serve) {
    std::vector<std::weak_ptr<Connection>> listed;
    mReadAgain.lock()->swap(listed);
    std::shared_ptr<Connection> last;
    for (auto& weak : listed) {
        std::shared_ptr<Connection> c = weak.lock();
        if (!c || c->dead) continue;
        if (!serve) {
            // A thread that waits reads them for the pool, as it reads what comes meanwhile.
            readForPool(c, 0);
            continue;
        }
        // This thread of the pool serves the last itself; the others go to the pool.
        if (last) poolPush(servingPool(Pool::kHwbinder), [this, last] { serveReady(last, 0); });
        last = std::move(c);
    }
    if (last) serveReady(last, 0);
}

void Node::releaseHolds(bool serve) {
    std::vector<std::shared_ptr<Connection>> released;
    std::vector<std::weak_ptr<Connection>> held, still;
    {
        auto listed = mHeld.lock();
        held.swap(*listed);
        mHeldCount = 0;
    }
    for (auto& weak : held) {
        std::shared_ptr<Connection> c = weak.lock();
        if (!c) continue;
        Connection::ReadLock r = c->readers();
        if (!r->held) continue;
        // Left as it is while its process is over its budget, unless it has a message of its own
        // to finish and the turn to finish one is free.
        if (overBudget(*c, false)) {
            still.push_back(std::move(weak));
            continue;
        }
        r->held = false;
        // What was left in the socket raises no event of its own.
        r->pending = true;
        if (r->reading) continue;
        if (serve) {
            passOnLocked(c, r);
        } else {
            released.push_back(std::move(c));
        }
    }
    // A thread that waits reads them for the pool, as it reads what comes meanwhile.
    for (auto& c : released) readForPool(c, 0);
    if (still.empty()) return;
    {
        auto listed = mHeld.lock();
        listed->insert(listed->end(), still.begin(), still.end());
        mHeldCount = listed->size();
    }
    // Room made while they were looked at found none listed, and nobody would look again.
    for (auto& weak : still) {
        std::shared_ptr<Connection> c = weak.lock();
        if (c && !overBudget(*c, false)) {
            roomMade();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

status_t Node::send(const std::shared_ptr<Connection>& c, const std::vector<uint8_t>& msg,
                    const std::vector<int>& fds, bool mayFail) {
    status_t err;
    {
        Connection::SendLock s = c->senders();
        err = sendLocked(c, s, msg, fds, mayFail);
    }
    // The peer no longer takes anything here: what it sent before is still read.
    if (err == DEAD_OBJECT) drain(c);
    return err;
}

status_t Node::sendLocked(const std::shared_ptr<Connection>& c, Connection::SendLock& s,
                          const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                          bool mayFail) {
    if (c->dead || c->draining) return DEAD_OBJECT;
    size_t sent = 0;
    if (s->backlog.empty()) {
        // Without a pool, the threads that send are the process's own: they wait for room as
        // long as the peer takes.
        if (!mPoolActive) return sendMessage(c->out, msg, fds);
        status_t err = sendSome(c->out, msg.data(), msg.size(), fds, &sent);
        if (err != kWouldBlock) return err;
    }
    // A call that is part sent is kept whatever the budget: its rest is all the peer can read.
    if (mayFail && sent == 0 && !mBudgets.roomFor(*c->budget, msg.size())) return kNoRoom;
    const bool first = s->backlog.empty();
    if (status_t err = s->backlog.keep(msg, sent, fds); err != OK) return err;
    if (first) {
        watch(c->out, c->id | pool::kOutBit, EPOLLOUT | EPOLLONESHOT,
              s->outWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD);
        s->outWatched = true;
    }
    return OK;
}

void Node::flushOut(const std::shared_ptr<Connection>& c) {
    Connection::SendLock s = c->senders();
    if (c->dead || c->draining) return;
    bool progress = false;
    status_t err = s->backlog.sendOn(c->out, &progress);
    if (err != OK && err != kWouldBlock) {
        s.unlock();
        drain(c);
        return;
    }
    if (!s->backlog.empty()) {
        watch(c->out, c->id | pool::kOutBit, EPOLLOUT | EPOLLONESHOT, EPOLL_CTL_MOD);
    }
}

// ---------------------------------------------------------------------------------------------
// Timers

void Node::wakeAt(Clock::time_point when) { wakeAtLocked(*mTimer.lock(), when); }

void Node::wakeAtLocked(Timer& t, Clock::time_point when) {
    if (t.armed && t.at <= when) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct itimerspec spec;
    memset(&spec, 0, sizeof(spec));
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(mTimerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    t.armed = true;
    t.at = when;
}

void Node::dueSoon(Job Timer::*job, Clock::duration delay) {
    auto t = mTimer.lock();
    Job& j = (*t).*job;
    if (j.due) return;
    j.due = true;
    j.at = Clock::now() + delay;
    wakeAtLocked(*t, j.at);
}

void Node::trimSoon() { dueSoon(&Timer::trim, kTrimDelay); }

void Node::sweepNamesSoon() { dueSoon(&Timer::sweep, kSweepDelay); }

void Node::timerFired() {
    uint64_t expirations;
    (void)!::read(mTimerFd, &expirations, sizeof(expirations));
    bool accept = false, trim = false, sweep = false;
    {
        auto t = mTimer.lock();
        t->armed = false;
        const auto now = Clock::now();
        if (t->acceptPaused && now >= t->acceptAgainAt) {
            t->acceptPaused = false;
            accept = true;
        }
        for (auto [job, taken] : {std::pair{&t->trim, &trim}, std::pair{&t->sweep, &sweep}}) {
            *taken = job->due && now >= job->at;
            if (*taken) job->due = false;
        }
    }
    if (accept) acceptAgain();
    // Each of these asks for the timer again when it has more to do later.
    forgetLeaving();
    if (sweep) sweepNames();
    mWarnings.summarise();
    if (trim) {
        mBudgets.forgetUnused();
        malloc_trim(0);
    }
    {
        auto t = mTimer.lock();
        if (t->acceptPaused) wakeAtLocked(*t, t->acceptAgainAt);
        for (const Job* job : {&t->trim, &t->sweep}) {
            if (job->due) wakeAtLocked(*t, job->at);
        }
    }
    watch(mTimerFd, pool::kTimerId, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
}

}  // namespace hwtransport
