/*
 * Converts between typed interfaces and the binders beneath them. Going up, asInterface() first
 * asks the binder for a local implementation, which a BnInterface answers with itself, and
 * otherwise wraps a remote binder in a new proxy. Going down, onAsBinder() yields the object
 * itself on the server side and the held remote on the client side. The two macros supply the
 * descriptor that ties both directions to one interface.
 */
#pragma once
// Interfaces over binders: the server side derives from BnInterface<I>, the client side gets
// a BpInterface<I> (or the object itself when it lives in this process) from I::asInterface.

#include <binder/Binder.h>

namespace android {

class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);

protected:
    ~IInterface() override;
    // Gives a plain pointer without taking a reference, so the caller must take its own while the
    // interface is still held.
    virtual IBinder* onAsBinder() = 0;
};

template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    // The match is by the descriptor's text. asInterface() casts the result without a further
    // check, so anything but an exact match has to give null.
    sp<IInterface> queryLocalInterface(const String16& descriptor) override {
        if (descriptor == INTERFACE::descriptor) return sp<IInterface>(this);
        return nullptr;
    }
    // Overrides the versions of both bases, so a call through either an IBinder or the interface
    // gives the interface's own descriptor.
    const String16& getInterfaceDescriptor() const override { return INTERFACE::descriptor; }

protected:
    IBinder* onAsBinder() override { return this; }
};

// Is not a binder itself but holds a strong reference to one, which keeps the remote binder alive
// as long as the proxy.
template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

protected:
    IBinder* onAsBinder() override { return remote(); }
};

}  // namespace android

// For the name Foo the classes must be called IFoo and BpFoo. Members that follow the macro are
// public unless the class says otherwise.
#define DECLARE_META_INTERFACE(INTERFACE)                                                      \
public:                                                                                        \
    static const ::android::String16 descriptor;                                               \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                         \
    I##INTERFACE();                                                                            \
    ~I##INTERFACE() override;

// Belongs in one source file, where the proxy class is already complete, as it defines a static
// member and functions that aren't inline. The static_cast needs the interface to derive from
// IInterface non-virtually, and relies on each NAME being used for one interface. A null binder
// gives a null interface. Each call on a remote binder makes a new proxy, so two interface
// pointers may differ for the same binder.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                                              \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                                  \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const {                  \
        return I##INTERFACE::descriptor;                                                       \
    }                                                                                          \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                                     \
        const ::android::sp<::android::IBinder>& obj) {                                        \
        ::android::sp<I##INTERFACE> intr;                                                      \
        if (obj != nullptr) {                                                                  \
            ::android::sp<::android::IInterface> local =                                       \
                obj->queryLocalInterface(I##INTERFACE::descriptor);                            \
            intr = static_cast<I##INTERFACE*>(local.get());                                    \
            if (intr == nullptr && obj->remoteBinder() != nullptr) {                           \
                intr = new Bp##INTERFACE(obj);                                                 \
            }                                                                                  \
        }                                                                                      \
        return intr;                                                                           \
    }                                                                                          \
    I##INTERFACE::I##INTERFACE() {}                                                            \
    I##INTERFACE::~I##INTERFACE() {}
