#include "Node.h"

namespace hwtransport {

LocalObject::~LocalObject() = default;

std::shared_ptr<RemoteObject> Node::connectManager() {
    // The manager is sought at its address again once the connection to it closed: the
    // process there may be another one.
    auto reachable = [](const std::shared_ptr<RemoteObject>& m) {
        std::shared_ptr<Connection> conn = m ? m->connection() : nullptr;
        return conn && !conn->dead;
    };
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (reachable(mManager)) return mManager;
    }
    Address a;
    std::shared_ptr<Connection> conn = managerAddress(&a) ? connectTo(a, 0) : nullptr;
    if (!conn) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    if (reachable(mManager)) return mManager;
    ProxyKey key{conn->pid, conn->nonce, 0};
    std::shared_ptr<RemoteObject> proxy = mProxies[key].lock();
    if (!proxy) {
        proxy.reset(new RemoteObject(conn, conn->pid, conn->nonce, 0, false));
        mProxies[key] = proxy;
    } else {
        proxy->setConnection(conn);
    }
    mManager = proxy;
    return proxy;
}

bool managerHolder(pid_t* pid, uid_t* uid) {
    struct ucred cred;
    if (!Node::self().managerHolder(&cred)) return false;
    *pid = cred.pid;
    *uid = cred.uid;
    return true;
}

void configureThreadPool(size_t maxThreads, bool callerWillJoin, Pool pool) {
    Node::self().configurePool(pool, maxThreads, callerWillJoin);
}
void startThreadPool(Pool pool) { Node::self().startPool(pool); }
bool isThreadPoolStarted(Pool pool) { return Node::self().poolStarted(pool); }
size_t threadPoolMaxThreads(Pool pool) { return Node::self().poolMax(pool); }
void joinThreadPool(Pool pool) { Node::self().joinPool(pool); }
void shutdownThreadPool() { Node::self().shutdownPool(); }
status_t startEndpoint() { return Node::self().start(); }
status_t publishManager() { return Node::self().publishManager(); }
std::shared_ptr<RemoteObject> connectManager() { return Node::self().connectManager(); }
void setContextObject(std::shared_ptr<LocalObject> root) {
    Node::self().setContext(std::move(root));
}
size_t peerRecords() { return Node::self().peerRecords(); }

}  // namespace hwtransport
