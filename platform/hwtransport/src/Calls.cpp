#define LOG_TAG "hwtransport"

#include <errno.h>
#include <log/log.h>
#include <string.h>
#include <sys/epoll.h>

#include "Node.h"

namespace hwtransport {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::OK;
using wire::ChainEntry;
using wire::Ref;

thread_local std::vector<ChainEntry> tChain;

void Node::armLocked(Connection& c) {
    if (c.armed || c.reading || !c.waiters.empty() || c.dead || !mPoolActive) return;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c.id;
    if (epoll_ctl(mEpoll, EPOLL_CTL_MOD, c.fd, &ev) == 0) c.armed = true;
}

void Node::disarmLocked(Connection& c) {
    if (!c.armed) return;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLONESHOT;
    ev.data.u64 = c.id;
    epoll_ctl(mEpoll, EPOLL_CTL_MOD, c.fd, &ev);
    c.armed = false;
}

void Node::serveReady(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard<std::mutex> lock(c->rm);
        c->armed = false;
        // Whoever holds the role arms the connection again when it lets go.
        if (c->reading || c->dead) return;
        c->reading = true;
    }
    Message m;
    status_t err = c->input.next(c->fd, &m, false);
    Work work;
    if (err == OK) {
        work = handleMessage(c, m, nullptr);
    } else if (err != kWouldBlock) {
        closeAll(m.fds);
        readFailed(c, err);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c->rm);
        c->reading = false;
        passOnLocked(c);
    }
    if (work) work();
}

void Node::passOnLocked(const std::shared_ptr<Connection>& c) {
    if (!c->waiters.empty()) {
        c->rcv.notify_all();
        return;
    }
    armLocked(*c);
    // Messages already read ahead raise no event: the pool comes for them.
    if (c->input.hasMessage() && mPoolActive && !c->dead) {
        poolPush(servingPool(Pool::kHwbinder), [this, c] { serveReady(c); });
    }
}

void Node::readFailed(const std::shared_ptr<Connection>& c, status_t err) {
    if (err != kEndOfStream && !c->dead) {
        ALOGW("dropping connection to pid %u: unreadable message (%d)", c->pid, err);
    }
    onDeath(c);
    std::lock_guard<std::mutex> lock(c->rm);
    c->reading = false;
    c->rcv.notify_all();
}

Work Node::handleMessage(const std::shared_ptr<Connection>& c, Message& m, Waiter* reader) {
    switch (m.h.type) {
        case wire::kTransaction:
            return handleTransaction(c, m, reader);
        case wire::kReply:
            handleReply(c, m);
            return nullptr;
        case wire::kRelease: {
            Work work = handleRelease(c, m);
            closeAll(m.fds);
            if (work && reader != nullptr) {
                offCaller(std::move(work));
                return nullptr;
            }
            return work;
        }
        case wire::kAcquireFor:
            handleAcquireFor(c, m);
            closeAll(m.fds);
            return nullptr;
        default:
            ALOGW("unexpected message type %u from pid %u", m.h.type, c->pid);
            closeAll(m.fds);
            return nullptr;
    }
}

Work Node::handleTransaction(const std::shared_ptr<Connection>& conn, Message& m, Waiter* reader) {
    auto in = std::make_shared<Incoming>();
    in->conn = conn;
    in->txid = m.h.txid;
    std::vector<Ref> refs;
    status_t err =
        m.fds.size() == m.h.fdCount
            ? wire::decodeTransaction(m.body, m.bodySize, m.h.fdCount, &in->tx, &in->payload, &refs)
            : BAD_VALUE;
    in->payload.fds = std::move(m.fds);
    in->payload.setOwnsFds(true);
    bool oneway = in->tx.flags & wire::kOneway;
    if (err == OK && oneway != (m.h.txid == 0)) err = BAD_VALUE;
    if (err == OK) {
        std::lock_guard<std::mutex> lock(mLock);
        in->target = in->tx.object == 0 ? mContext : exportedLocked(in->tx.object);
        if (!in->target) err = BAD_VALUE;
    }
    if (err == OK) err = fromRefs(refs, conn, &in->payload.binders);
    if (err != OK) {
        ALOGW("refusing a malformed transaction from pid %u", conn->pid);
        in->payload.clear();
        if (m.h.txid != 0) {
            Payload empty;
            sendReply(conn, m.h.txid, err, empty);
        }
        return nullptr;
    }
    if (!oneway) {
        // A call made while a thread of this process waits further up the chain, on this
        // connection, goes to that thread.
        for (auto it = in->tx.chain.rbegin(); it != in->tx.chain.rend(); ++it) {
            if (it->pid != mPid) continue;
            std::lock_guard<std::mutex> lock(conn->rm);
            auto w = conn->waiters.find(it->txid);
            if (w != conn->waiters.end() && !w->second->done) {
                if (w->second == reader) return [this, in] { execute(*in); };
                w->second->nested.push_back(in);
                conn->rcv.notify_all();
                return nullptr;
            }
            break;
        }
    }
    Work work;
    if (in->target->runsOnReceiveThread()) {
        return [this, in] { execute(*in); };
    } else if (oneway) {
        // Queued in the order read, before the read role passes on.
        std::lock_guard<std::mutex> lock(mLock);
        auto [q, fresh] = mOneway.try_emplace(in->target.get());
        if (!fresh) {
            q->second.pending.push_back(std::move(in));
            return nullptr;
        }
        work = [this, in] { runOneway(in); };
    } else {
        work = [this, in] { execute(*in); };
    }
    // A caller that read the request for someone else must get back to its own call, and a
    // thread of one pool leaves the other pool's objects to that pool.
    PoolState& serving = servingPool(in->target->pool());
    if (reader != nullptr || &serving != tServing) {
        poolPush(serving, std::move(work));
        return nullptr;
    }
    return work;
}

void Node::handleReply(const std::shared_ptr<Connection>& conn, Message& m) {
    Payload payload;
    std::vector<Ref> refs;
    int32_t status = OK;
    status_t err = m.fds.size() == m.h.fdCount ? wire::decodeReply(m.body, m.bodySize, m.h.fdCount,
                                                                   &status, &payload, &refs)
                                               : BAD_VALUE;
    payload.fds = std::move(m.fds);
    payload.setOwnsFds(true);
    auto waiting = [&] {
        std::lock_guard<std::mutex> lock(conn->rm);
        auto it = conn->waiters.find(m.h.txid);
        return m.h.txid != 0 && it != conn->waiters.end() && !it->second->done;
    };
    if (!waiting()) {
        ALOGW("dropping a reply from pid %u that nobody waits for", conn->pid);
        return;
    }
    if (err == OK && status == OK) err = fromRefs(refs, conn, &payload.binders);
    if (err != OK) {
        ALOGW("malformed reply from pid %u", conn->pid);
        status = err;
    }
    if (status != OK) payload.clear();
    std::lock_guard<std::mutex> lock(conn->rm);
    auto it = conn->waiters.find(m.h.txid);
    if (it == conn->waiters.end() || it->second->done) return;
    it->second->done = true;
    it->second->status = status;
    it->second->reply = std::move(payload);
    conn->rcv.notify_all();
}

status_t Node::waitReply(uint64_t txid, const std::shared_ptr<Connection>& conn,
                         const std::vector<uint8_t>& msg, const std::vector<int>& fds,
                         Payload* reply) {
    Waiter w;
    {
        std::lock_guard<std::mutex> lock(conn->rm);
        if (conn->dead) return DEAD_OBJECT;
        conn->waiters[txid] = &w;
        disarmLocked(*conn);
    }
    status_t err = conn->send(msg, fds);
    if (err == DEAD_OBJECT) onDeath(conn);
    std::unique_lock<std::mutex> lk(conn->rm);
    if (err != OK && !w.done) {
        w.done = true;
        w.status = err;
    }
    while (!w.done) {
        if (!w.nested.empty()) {
            std::shared_ptr<Incoming> in = std::move(w.nested.front());
            w.nested.pop_front();
            lk.unlock();
            execute(*in);
            lk.lock();
            continue;
        }
        if (conn->reading) {
            conn->rcv.wait(lk);
            continue;
        }
        // Nobody reads: this thread reads, and most likely finds its own reply.
        conn->reading = true;
        lk.unlock();
        Message m;
        status_t rerr = conn->input.next(conn->fd, &m, true);
        Work work;
        if (rerr != OK) {
            closeAll(m.fds);
            readFailed(conn, rerr);
        } else {
            work = handleMessage(conn, m, &w);
        }
        lk.lock();
        if (rerr == OK) {
            conn->reading = false;
            if (conn->waiters.size() > 1) conn->rcv.notify_all();
        }
        if (work) {
            lk.unlock();
            work();
            lk.lock();
        }
    }
    conn->waiters.erase(txid);
    std::deque<std::shared_ptr<Incoming>> leftover;
    leftover.swap(w.nested);
    if (!conn->reading) passOnLocked(conn);
    lk.unlock();
    for (auto& in : leftover) {
        poolPush(servingPool(in->target->pool()), [this, in] { execute(*in); });
    }
    if (w.status == OK) *reply = std::move(w.reply);
    return w.status;
}

status_t Node::transact(RemoteObject* target, uint32_t code, Payload& data, Payload* reply,
                        uint32_t flags) {
    if (!target->mConn || target->mConn->dead) return DEAD_OBJECT;
    std::vector<Ref> refs;
    if (status_t err = toRefs(data.binders, target->mConn, &refs); err != OK) return err;
    wire::Transaction tx;
    tx.object = target->mObject;
    tx.code = code;
    tx.flags = flags & wire::kOneway;
    tx.chain = tChain;
    bool oneway = tx.flags & wire::kOneway;
    uint64_t txid = oneway ? 0 : mNextTxid++;
    std::vector<uint8_t> msg;
    if (status_t err = wire::encodeTransaction(txid, tx, data, refs, &msg); err != OK) return err;
    if (oneway) {
        status_t err = target->mConn->send(msg, data.fds);
        if (err == DEAD_OBJECT) onDeath(target->mConn);
        return err;
    }
    Payload scratch;
    Payload* out = reply ? reply : &scratch;
    out->clear();
    return waitReply(txid, target->mConn, msg, data.fds, out);
}

void Node::execute(Incoming& in) {
    std::vector<ChainEntry> saved = std::move(tChain);
    tChain = in.tx.chain;
    tChain.push_back({in.conn->pid, in.txid});
    if (tChain.size() > wire::kMaxChain) tChain.erase(tChain.begin());
    Payload reply;
    bool oneway = in.tx.flags & wire::kOneway;
    status_t status = in.target->onTransact(in.tx.code, in.payload, &reply, in.tx.flags);
    tChain = std::move(saved);
    in.payload.clear();
    if (!oneway) sendReply(in.conn, in.txid, status, reply);
}

void Node::sendReply(const std::shared_ptr<Connection>& conn, uint64_t txid, status_t status,
                     Payload& reply) {
    // A thread sends one reply at a time, and is done with it when send returns: its message
    // room is kept for the next one, unless a large reply made it large.
    constexpr size_t kKeptRoom = 256 * 1024;
    thread_local std::vector<uint8_t> msg;
    std::vector<Ref> refs;
    if (status == OK) status = toRefs(reply.binders, conn, &refs);
    if (status == OK) status = wire::encodeReply(txid, OK, reply, refs, &msg);
    if (status != OK) {
        Payload empty;
        refs.clear();
        wire::encodeReply(txid, status, empty, refs, &msg);
        conn->send(msg, {});
    } else {
        // A caller that died meanwhile is no concern of the server.
        conn->send(msg, reply.fds);
    }
    if (msg.capacity() > kKeptRoom) std::vector<uint8_t>().swap(msg);
}

void Node::runOneway(std::shared_ptr<Incoming> in) {
    while (in) {
        execute(*in);
        std::shared_ptr<Incoming> next;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mOneway.find(in->target.get());
            if (it != mOneway.end()) {
                if (it->second.pending.empty()) {
                    mOneway.erase(it);
                } else {
                    next = std::move(it->second.pending.front());
                    it->second.pending.pop_front();
                }
            }
        }
        in = std::move(next);
    }
}

}  // namespace hwtransport
