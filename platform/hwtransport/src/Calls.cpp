#define LOG_TAG "hwtransport"

#include <errno.h>
#include <log/log.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "Node.h"

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::OK;
using wire::ChainEntry;
using wire::Ref;

namespace {

// What a thread keeps from call to call, reached once per function.
struct ThreadState {
    // The chains of the calls the thread serves, innermost last. The innermost call's chain,
    // which a call made while serving it carries on, is chain[chainStart, end).
    std::vector<ChainEntry> chain;
    size_t chainStart = 0;
    // The message room: a thread writes a message there and sends it before it writes another,
    // so one room serves all it sends. It is kept for the next message unless a large one made
    // it large.
    std::vector<uint8_t> message;
    // The reply of the outermost call the thread serves, kept with its room: calls served
    // while it is being written get replies of their own.
    Payload reply;
    size_t serving = 0;
    // What wakes the thread where it waits for its reply when a call back is handed to it:
    // taken by its outermost wait and shared by the waits nested in it (told: a call back was
    // told through it, which is taken out before it is given back).
    int wake = -1;
    size_t waits = 0;
    bool told = false;

    static constexpr size_t kKeptRoom = 256 * 1024;

    void trimMessageRoom() {
        if (message.capacity() > kKeptRoom) std::vector<uint8_t>().swap(message);
    }
};

thread_local ThreadState tThread;
// The process whose call the thread serves, and its user, while it serves one.
thread_local const Connection* tCalling = nullptr;
// The two-way call the thread serves, innermost, while its reply is still to go.
thread_local Incoming* tAnswering = nullptr;

}  // namespace

uid_t callingUid() { return tCalling != nullptr ? tCalling->uid : geteuid(); }

CallingProcess callingProcess() { return Node::self().callingProcess(); }

CallingProcess Node::callingProcess() const {
    if (tCalling == nullptr) return {static_cast<pid_t>(mPid), 0};
    return {static_cast<pid_t>(tCalling->pid), tCalling->budget->serial()};
}

bool replyNow(Payload& reply) { return Node::self().replyNow(reply); }

bool Node::replyNow(Payload& reply) {
    Incoming* in = tAnswering;
    if (in == nullptr) return false;
    tAnswering = nullptr;
    sendReply(in->conn, in->txid, OK, reply);
    return true;
}

status_t Connection::Readers::removeWaiter(Waiter& w,
                                           std::vector<std::shared_ptr<Incoming>>* late) {
    for (Waiter** at = &mWaiters; *at != nullptr; at = &(*at)->mNext) {
        if (*at == &w) {
            *at = w.mNext;
            break;
        }
    }
    late->swap(w.mNested);
    late->erase(late->begin(), late->begin() + static_cast<ptrdiff_t>(w.mServed));
    w.mServed = 0;
    return w.mStatus;
}

Waiter* Connection::Readers::waiterOf(uint64_t txid) const {
    for (Waiter* w = mWaiters; w != nullptr; w = w->mNext) {
        if (w->txid == txid) return w->mDone ? nullptr : w;
    }
    return nullptr;
}

void Connection::Readers::answer(Waiter& w, status_t status, Payload* reply) {
    if (w.mDone) return;
    w.mDone = true;
    w.mStatus = status;
    if (reply != nullptr) *w.mOut = std::move(*reply);
}

void Connection::Readers::answerAll(status_t status) {
    for (Waiter* w = mWaiters; w != nullptr; w = w->mNext) answer(*w, status);
}

void Connection::Readers::callBack(Waiter& w, std::shared_ptr<Incoming> in) {
    w.mNested.push_back(std::move(in));
    // Its thread may wait for input rather than for the lock.
    const uint64_t one = 1;
    if (w.mWake >= 0) {
        (void)!::write(w.mWake, &one, sizeof(one));
        w.mWoken = true;
    }
}

bool Node::claimRead(const std::shared_ptr<Connection>& c, uint32_t events) {
    // A close that came with the last bytes raises no event of its own later.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->hup = true;
    Connection::ReadLock r = c->readers();
    if (c->dead) return false;
    if (r->reading) {
        // The holder looks again when it lets go.
        r->pending = true;
        return false;
    }
    // Left in the socket, which holds the sender back, until the budgets have room.
    if (heldBackLocked(c, *r)) return false;
    c->takeReadRole(*r);
    // What the event told of is in the socket until it is read, whatever was read ahead: were
    // only that taken, nothing would come for the rest.
    if (events & EPOLLIN) c->toldOfInput();
    return true;
}

void Node::serveReady(const std::shared_ptr<Connection>& c, uint32_t events) {
    if (!claimRead(c, events)) return;
    // A peer that closed its end may have ended: that is known before what it sent is served.
    if (c->hup && !c->budget->ended()) noticeEnd(c);
    Followup next;
    // Messages that leave this thread nothing to do (oneway calls queued behind others,
    // replies, releases, calls dropped) are followed by the next one already read, in the same
    // turn.
    do {
        Message m;
        status_t err = c->read(&m, false);
        if (err == kWouldBlock) {
            c->releaseRoom();
            break;
        }
        if (err != OK) {
            closeAll(m.fds);
            readFailed(c, err);
            return;
        }
        handleMessage(c, m, nullptr, next);
    } while (!next.in.target && !next.work && c->messageRead() && !overBudget(*c));
    // A connection that waits, held back or idle, keeps no room it does not use.
    c->releaseRoom();
    {
        Connection::ReadLock r = c->readers();
        c->letGoReadRole(*r);
        heldBackLocked(c, *r);
        passOnLocked(c, r);
    }
    follow(next);
}

void Node::noticeEnd(const std::shared_ptr<Connection>& c) {
    const PeerKey key{c->pid, c->nonce};
    if (endedWithin(key, 0)) processEnded(key, kHangUp);
}

void Node::passOnLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r) {
    if (r->anyToRead()) {
        r.wakeAll();
        return;
    }
    // Its budgets let go of it.
    if (r->held) return;
    // Input read ahead, left in the socket by a read that filled its room, told of while the
    // role was held, or a close behind the last message raises no event of its own: the pool,
    // or a thread that waits, comes for it.
    if (mPoolActive && !c->dead && (r->pending || c->hup || c->inputLeft())) readAgain(c);
}

void Node::handOnLeftLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r) {
    // What was read ahead, and what the pool was told of meanwhile, raises no event of its own,
    // and may be a call back for a thread that waits: in a pool of one, that thread may be the
    // pool, which serves no work of the pool while it waits. So it is handed on here, unless a
    // waiter of the connection reads it (not one that runs a call meanwhile, which reads nothing
    // until it returns), and only what is left beyond goes to the pool.
    for (bool told = r->pending;
         !r->reading && !r->anyToRead() && !c->dead && !r->held && (told || c->messageRead());
         told = false) {
        takePendingLocked(c, r);
    }
    if (!r->reading) passOnLocked(c, r);
}

void Node::takePendingLocked(const std::shared_ptr<Connection>& c, Connection::ReadLock& r) {
    // Most often the pool was told of the reply the caller read itself, and nothing is left:
    // one read that does not wait finds out, cheaper than waking the pool for it. Whatever is
    // there goes to the pool, or to the thread it is for; a caller done with its call serves
    // nothing here.
    if (heldBackLocked(c, *r)) return;
    c->takeReadRole(*r);
    r.unlock();
    Message m;
    Followup next;
    Waiter notWaiting(0, nullptr);
    status_t err = c->read(&m, false);
    if (err == OK) {
        handleMessage(c, m, &notWaiting, next);
        c->releaseRoom();
    } else if (err == kWouldBlock) {
        c->releaseRoom();
    } else {
        closeAll(m.fds);
        readFailed(c, err);
    }
    r.lock();
    if (err == OK || err == kWouldBlock) c->letGoReadRole(*r);
    // Only an object that asks to be served where its calls are read is served here.
    if (next.in.target) {
        r.unlock();
        follow(next);
        r.lock();
    }
}

void Node::readFailed(const std::shared_ptr<Connection>& c, status_t err) {
    if (err != kEndOfStream && !c->dead) {
        mWarnings.warn(c->pid, "dropping connection to pid %u: unreadable message (%d)", c->pid,
                       err);
    }
    connectionClosed(c);
    Connection::ReadLock r = c->readers();
    r->reading = false;
    r.wakeAll();
}

void Node::handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader,
                         Followup& next) {
    switch (m.h.type) {
        case wire::kTransaction:
            handleTransaction(c, m, reader, next);
            return;
        case wire::kReply:
            handleReply(c, m, reader);
            return;
        case wire::kRelease: {
            Work work = handleRelease(c, m);
            closeAll(m.fds);
            if (work && reader != nullptr) {
                offCaller(std::move(work));
            } else {
                next.work = std::move(work);
            }
            return;
        }
        case wire::kAcquireFor:
            handleAcquireFor(c, m);
            closeAll(m.fds);
            return;
        default:
            mWarnings.warn(c->pid, "unexpected message type %u from pid %u", m.h.type, c->pid);
            closeAll(m.fds);
            return;
    }
}

void Node::handleTransaction(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader,
                             Followup& next) {
    // A two-way call of a process that ended would be answered to nobody: it is not run.
    if (m.h.txid != 0 && conn->budget->ended()) {
        closeAll(m.fds);
        return;
    }
    Incoming& in = next.in;
    std::vector<Ref> refs;
    status_t err = m.fds.size() == m.h.fdCount
                       ? wire::decodeTransaction(m.body, m.bodySize, m.h.fdCount, &in.tx, &in.chain,
                                                 &in.payload, &refs)
                       : BAD_VALUE;
    in.payload.fds = std::move(m.fds);
    in.payload.setOwnsFds(true);
    bool oneway = in.tx.flags & wire::kOneway;
    if (err == OK && oneway != (m.h.txid == 0)) err = BAD_VALUE;
    std::shared_ptr<LocalObject> target;
    if (err == OK) {
        auto s = mState.lock();
        target = in.tx.object == 0 ? s->context : exportedLocked(*s, in.tx.object);
        if (!target) err = BAD_VALUE;
    }
    if (err == OK) err = fromRefs(refs, conn, &in.payload.binders);
    if (err != OK) {
        // A name refused was told as it was.
        if (err != kNameRefused) {
            mWarnings.warn(conn->pid, "refusing a malformed transaction from pid %u", conn->pid);
        }
        in.payload.clear();
        if (m.h.txid != 0) {
            Payload empty;
            sendReply(conn, m.h.txid, err, empty);
        }
        return;
    }
    in.conn = conn;
    in.txid = m.h.txid;
    in.target = std::move(target);
    if (!oneway) {
        // A call made while a thread of this process waits further up the chain goes to that
        // thread, whether it came back from the callee or through other processes.
        for (size_t i = in.chain.size(); i-- > 0;) {
            if (in.chain[i].pid != mPid) continue;
            // The process that thread called: the next one on the chain, or this caller.
            const uint32_t callee = i + 1 < in.chain.size() ? in.chain[i + 1].pid : conn->pid;
            if (toWaitingThread(conn, in.chain[i].txid, callee, reader, in)) return;
            break;
        }
    }
    if (in.target->runsOnReceiveThread()) return;
    // What waits to run counts against its connection's budget until it runs.
    const size_t cost = wire::kHeaderSize + m.bodySize;
    if (oneway) {
        // Queued in the order read, before the read role passes on.
        auto s = mState.lock();
        auto [q, fresh] = s->oneway.try_emplace(in.target.get());
        if (!fresh) {
            in.waits(cost);
            q->second.pending.push_back(std::make_shared<Incoming>(std::move(in)));
            return;
        }
        next.ordered = true;
    }
    // A caller that read the request for someone else must get back to its own call, and a
    // thread of one pool leaves the other pool's objects to that pool.
    PoolState& serving = servingPool(in.target->pool());
    if (reader != nullptr || &serving != tServing) {
        in.waits(cost);
        auto queued = std::make_shared<Incoming>(std::move(in));
        const bool ordered = next.ordered;
        next.ordered = false;
        poolPush(serving, [this, queued, ordered] {
            if (ordered) {
                runOneway(*queued);
            } else {
                execute(*queued);
            }
        });
    }
}

bool Node::toWaitingThread(const std::shared_ptr<Connection>& conn, uint64_t txid, uint32_t callee,
                           Waiter* reader, Incoming& in) {
    auto hand = [&](Connection& on) {
        Connection::ReadLock r = on.readers();
        Waiter* w = r->waiterOf(txid);
        if (w == nullptr) return false;
        // The reader that read it serves it where it is; another waiter is woken for it.
        if (w != reader) {
            r->callBack(*w, std::make_shared<Incoming>(std::move(in)));
            r.wakeAll();
        }
        return true;
    };
    if (hand(*conn)) return true;
    std::vector<std::shared_ptr<Connection>> others;
    {
        auto s = mState.lock();
        others = connectionsOfPidLocked(*s, callee);
    }
    for (auto& c : others) {
        if (c != conn && hand(*c)) return true;
    }
    return false;
}

void Node::handleReply(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader) {
    // A caller that reads its own reply decodes it where it takes it from.
    const bool own = reader != nullptr && reader->ownReply() != nullptr && m.h.txid == reader->txid;
    Payload received;
    Payload& payload = own ? *reader->ownReply() : received;
    std::vector<Ref> refs;
    int32_t status = OK;
    status_t err = m.fds.size() == m.h.fdCount ? wire::decodeReply(m.body, m.bodySize, m.h.fdCount,
                                                                   &status, &payload, &refs)
                                               : BAD_VALUE;
    payload.fds = std::move(m.fds);
    payload.setOwnsFds(true);
    auto waiting = [&] { return m.h.txid != 0 && conn->readers()->waiterOf(m.h.txid) != nullptr; };
    // References are taken only for a call still waiting.
    if (!own && !refs.empty() && !waiting()) {
        mWarnings.warn(conn->pid, "dropping a reply from pid %u that nobody waits for", conn->pid);
        return;
    }
    if (err == OK && status == OK) err = fromRefs(refs, conn, &payload.binders);
    if (err != OK) {
        // A name refused was told as it was.
        if (err != kNameRefused) {
            mWarnings.warn(conn->pid, "malformed reply from pid %u", conn->pid);
        }
        status = err;
    }
    if (status != OK) payload.clear();
    Connection::ReadLock r = conn->readers();
    if (own) {
        r->answer(*reader, status);
        return;
    }
    Waiter* w = m.h.txid != 0 ? r->waiterOf(m.h.txid) : nullptr;
    if (w == nullptr) {
        mWarnings.warn(conn->pid, "dropping a reply from pid %u that nobody waits for", conn->pid);
        return;
    }
    r->answer(*w, status, &payload);
    r.wakeAll();
}

status_t Node::waitReply(uint64_t txid, const std::shared_ptr<Connection>& conn,
                         const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                         Payload* reply) {
    // The outermost wait of the thread takes what wakes it, and gives it back as it ends.
    struct Wake {
        explicit Wake(Node& node) : node(node) {
            if (tThread.waits++ == 0) tThread.wake = node.takeWake();
        }
        ~Wake() {
            if (--tThread.waits == 0) {
                node.giveWake(std::exchange(tThread.wake, -1), std::exchange(tThread.told, false));
            }
        }
        Node& node;
    } wake(*this);
    Waiter w(txid, reply, tThread.wake);
    {
        Connection::ReadLock r = conn->readers();
        if (conn->dead) return DEAD_OBJECT;
        r->addWaiter(w);
    }
    status_t err = send(conn, msg, fds);
    tThread.trimMessageRoom();
    Connection::ReadLock r = conn->readers();
    if (err != OK) r->answer(w, err);
    // What the thread runs before its reply comes (a call back, or what it read) may run long,
    // and what was read ahead with it raises no event of its own: it goes to another waiter, or
    // to the pool, until the thread is back.
    auto meanwhile = [&](auto&& run) {
        r->runs(w, true);
        if (!r->reading) passOnLocked(conn, r);
        r.unlock();
        run();
        r.lock();
        r->runs(w, false);
    };
    while (!r->answered(w)) {
        if (std::shared_ptr<Incoming> in = r->nextCallBack(w)) {
            meanwhile([&] { execute(*in); });
            continue;
        }
        if (r->reading) {
            r.wait();
            continue;
        }
        // Nobody reads: this thread reads, and most likely finds its own reply. A call back may
        // come another way (through a third process, on a connection it makes meanwhile), for
        // which the thread must be woken, whether or not it is one of a pool's.
        conn->takeReadRole(*r);
        r.unlock();
        Message m;
        Followup next;
        status_t rerr = readWhileWaiting(conn, w, &m);
        if (rerr == kWouldBlock) {
            // It read for the pool meanwhile; a call back may have come for it.
            r.lock();
            conn->letGoReadRole(*r);
            continue;
        }
        if (rerr != OK) {
            closeAll(m.fds);
            readFailed(conn, rerr);
        } else {
            handleMessage(conn, m, &w, next);
        }
        r.lock();
        if (rerr == OK) {
            conn->letGoReadRole(*r);
            if (r->severalWaiting()) r.wakeAll();
        }
        if (next.in.target || next.work) meanwhile([&] { follow(next); });
    }
    std::vector<std::shared_ptr<Incoming>> late;
    tThread.told |= r->woken(w);
    const status_t status = r->removeWaiter(w, &late);
    if (!r->reading) {
        // What came behind the reply may be a call back for a call this very thread waits for
        // further up, here or on another connection.
        handOnLeftLocked(conn, r);
        if (!r->reading && !r->anyWaiting()) conn->releaseRoom();
    }
    r.unlock();
    // Calls back that came too late for this thread go to the pool.
    for (std::shared_ptr<Incoming>& in : late) {
        poolPush(servingPool(in->target->pool()), [this, in] { execute(*in); });
    }
    if (status != OK) reply->clear();
    return status;
}

int Node::takeWake() {
    {
        auto spare = mSpareWakes.lock();
        if (!spare->empty()) {
            const int fd = spare->back();
            spare->pop_back();
            return fd;
        }
    }
    // Without one the thread is woken by input only, and looks for calls back then.
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Node::giveWake(int fd, bool told) {
    if (fd < 0) return;
    uint64_t count;
    if (told) (void)!::read(fd, &count, sizeof(count));
    mSpareWakes.lock()->push_back(fd);
}

status_t Node::readWhileWaiting(const std::shared_ptr<Connection>& conn, const Waiter& w,
                                Message* m) {
    // A message read ahead is taken at once; anything else, its socket tells of.
    if (conn->messageRead()) return conn->read(m, false);
    struct pollfd p[3] = {{conn->fd, POLLIN, 0}, {mWaitSet, POLLIN, 0}, {w.wakeFd(), POLLIN, 0}};
    const nfds_t count = w.wakeFd() >= 0 ? 3 : 2;
    while (::poll(p, count, -1) < 0) {
        if (errno != EINTR) return DEAD_OBJECT;
    }
    status_t err;
    if (p[0].revents != 0 && (err = conn->read(m, false)) != kWouldBlock) {
        return err;
    }
    if (p[1].revents & POLLIN) {
        struct epoll_event evs[8];
        int n = epoll_wait(mWaitSet, evs, 8, 0);
        for (int i = 0; i < n; ++i) {
            // Its own connection it reads itself.
            if (evs[i].data.u64 != conn->id) handleEvent(evs[i], false);
        }
    }
    // A call back was handed to it: the caller looks for it.
    uint64_t handed;
    if (count == 3 && (p[2].revents & POLLIN)) (void)!::read(p[2].fd, &handed, sizeof(handed));
    return kWouldBlock;
}

void Node::readForPool(const std::shared_ptr<Connection>& c, uint32_t events) {
    // Not the waiter of any call: calls read here go to the pool or to their thread.
    Waiter notWaiting(0, nullptr);
    for (;; events = 0) {
        if (!claimRead(c, events)) return;
        Message m;
        Followup next;
        status_t err = c->read(&m, false);
        if (err != OK && err != kWouldBlock) {
            closeAll(m.fds);
            readFailed(c, err);
            return;
        }
        if (err == OK) handleMessage(c, m, &notWaiting, next);
        if (err == kWouldBlock) c->releaseRoom();
        {
            Connection::ReadLock r = c->readers();
            c->letGoReadRole(*r);
            // Read to the end: no thread of the pool may be free to come for the rest.
            if (err == kWouldBlock && !r->pending) {
                passOnLocked(c, r);
                return;
            }
            r->pending = false;
        }
        // Only an object that asks to be served where its calls are read is served here.
        follow(next);
    }
}

status_t Node::transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                        uint32_t flags, Reach reach) {
    // Without a pool nothing sends on what a socket did not take: the sender waits for room.
    if (reach == Reach::kOpenOnly && !mPoolActive) return android::INVALID_OPERATION;
    status_t unreachable = OK;
    std::shared_ptr<Connection> conn = routeTo(target, &unreachable, reach);
    if (!conn) return unreachable;
    std::vector<Ref> refs;
    if (status_t err = toRefs(data.binders, conn, &refs); err != OK) return err;
    wire::Transaction tx;
    tx.object = target->mObject;
    tx.code = code;
    tx.flags = flags & wire::kOneway;
    bool oneway = tx.flags & wire::kOneway;
    uint64_t txid = oneway ? 0 : mNextTxid++;
    ThreadState& t = tThread;
    status_t err = wire::encodeTransaction(txid, tx, t.chain.data() + t.chainStart,
                                           t.chain.size() - t.chainStart, data, refs, &t.message);
    if (err != OK) return err;
    if (oneway) {
        // A peer that takes nothing fails the call, as a full receive space would.
        err = send(conn, t.message, data.fds, true);
        t.trimMessageRoom();
        if (err == kNoRoom) {
            return reach == Reach::kOpenOnly ? android::WOULD_BLOCK : android::FAILED_TRANSACTION;
        }
        // A post finds the connection closing: the owner is dead only on the kernel's word.
        if (err == DEAD_OBJECT && reach == Reach::kOpenOnly && target->isAlive()) {
            return android::FAILED_TRANSACTION;
        }
        return err;
    }
    Payload scratch;
    Payload* out = reply ? reply : &scratch;
    out->clear();
    return waitReply(txid, conn, t.message, data.fds, out);
}

void Node::follow(Followup& next) {
    if (next.in.target) {
        if (next.ordered) {
            runOneway(next.in);
        } else {
            execute(next.in);
        }
    } else if (next.work) {
        next.work();
    }
}

void Node::execute(Incoming& in) {
    bool oneway = in.tx.flags & wire::kOneway;
    // Queued before its caller's end was known: answered to nobody, it is not run either.
    if (!oneway && in.conn->budget->ended()) {
        in.payload.clear();
        in.ran();
        return;
    }
    // The chain this call carries on: its caller's, then the caller, the oldest entries dropped
    // beyond the limit.
    ThreadState& t = tThread;
    const size_t base = t.chain.size();
    const size_t savedStart = t.chainStart;
    t.chain.insert(t.chain.end(), in.chain.begin(), in.chain.end());
    t.chain.push_back({in.conn->pid, in.txid});
    t.chainStart = t.chain.size() - std::min<size_t>(t.chain.size() - base, wire::kMaxChain);
    Payload nestedReply;
    Payload& reply = t.serving++ == 0 ? t.reply : nestedReply;
    const Connection* const savedCalling = tCalling;
    Incoming* const savedAnswering = tAnswering;
    tCalling = in.conn.get();
    tAnswering = oneway ? nullptr : &in;
    status_t status = in.target->onTransact(in.tx.code, in.payload, &reply, in.tx.flags);
    const bool answered = tAnswering == nullptr;
    tCalling = savedCalling;
    tAnswering = savedAnswering;
    t.chain.resize(base);
    t.chainStart = savedStart;
    in.payload.clear();
    if (!oneway && !answered) sendReply(in.conn, in.txid, status, reply);
    reply.clear();
    reply.releaseRoomBeyond(ThreadState::kKeptRoom);
    --t.serving;
    in.ran();
}

void Node::sendReply(const std::shared_ptr<Connection>& conn, uint64_t txid, status_t status,
                     Payload& reply) {
    ThreadState& t = tThread;
    std::vector<Ref> refs;
    if (status == OK) status = toRefs(reply.binders, conn, &refs);
    if (status == OK) status = wire::encodeReply(txid, OK, reply, refs, &t.message);
    // A caller that died meanwhile is no concern of the server; one that lives gets an answer,
    // an error when the reply could not go (its descriptors could not be kept, say).
    if (status == OK && (status = send(conn, t.message, reply.fds)) == DEAD_OBJECT) status = OK;
    if (status != OK) {
        Payload empty;
        refs.clear();
        wire::encodeReply(txid, status, empty, refs, &t.message);
        send(conn, t.message, {});
    }
    t.trimMessageRoom();
}

void Node::runOneway(Incoming& first) {
    // first holds its object while the calls queued behind it run.
    const LocalObject* object = first.target.get();
    execute(first);
    for (;;) {
        std::shared_ptr<Incoming> next;
        {
            auto s = mState.lock();
            auto it = s->oneway.find(object);
            if (it == s->oneway.end()) return;
            if (it->second.pending.empty()) {
                s->oneway.erase(it);
                return;
            }
            next = std::move(it->second.pending.front());
            it->second.pending.pop_front();
        }
        execute(*next);
    }
}

}  // namespace hwtransport
