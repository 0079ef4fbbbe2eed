"""One unit per interface (*All.cpp): the interface class's own bodies, the proxy, stub and
wrapper bodies, the nested records' functions, and the load-time entries; and the package's
PackageLoad.cpp, which runs those entries."""

from cpp import (HW, Writer, hex_bytes, log_tag, nested_types, proxy_name, record_tree,
                 stub_name, wrapper_name)
from emit_proxy import proxy_bodies
from emit_stub import stub_bodies
from emit_types import record_functions_defined
from emit_wrapper import wrapper_bodies

# The load-time entries are the library's own business: no client calls them.
HIDDEN = '__attribute__((visibility("hidden")))'


def identity(w, it):
    """Descriptor, chain and hash chain: the interface itself first, the base last."""
    I, chain = it.name, it.chain()
    w('const char* %s::descriptor("%s");' % (I, it.descriptor()), '')
    with w.block('%s::Return<void> %s::interfaceChain(interfaceChain_cb _hidl_cb) {' % (HW, I)):
        w('_hidl_cb({%s});' % ', '.join('%s::descriptor' % a.cpp_name() for a in chain),
          'return %s::Void();' % HW)
    w('')
    with w.block('%s::Return<void> %s::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {'
                 % (HW, I)):
        w('_hidl_cb(%s::descriptor);' % I, 'return %s::Void();' % HW)
    w('')
    with w.block('%s::Return<void> %s::getHashChain(getHashChain_cb _hidl_cb) {' % (HW, I)):
        with w.block('static const uint8_t kChain[%d][32] = {' % len(chain), '};'):
            for a in chain:
                w('%s,' % hex_bytes(a.hash_hex()))
        w('return ::hidl_machinery::answerHashChain(_hidl_cb, kChain, %d);' % len(chain))
    w('')


def casts_and_lookups(w, it):
    I, Bp = it.name, proxy_name(it)
    with w.block('%s::Return<::android::sp<%s>> %s::castFrom(const ::android::sp<%s>& parent, '
                 'bool /* emitError */) {' % (HW, I, I, I)):
        w('return parent;')
    w('')
    for a in it.chain()[1:]:
        with w.block('%s::Return<::android::sp<%s>> %s::castFrom(const ::android::sp<%s>& parent, '
                     'bool emitError) {' % (HW, I, I, a.cpp_name())):
            w('return %s::details::castInterface<%s, %s, %s>(parent, "%s", emitError);'
              % (HW, I, a.cpp_name(), Bp, it.descriptor()))
        w('')
    if it.is_base():
        return
    for fn, retry in (('tryGetService', 'false'), ('getService', 'true')):
        with w.block('::android::sp<%s> %s::%s(const std::string& serviceName, '
                     'const bool getStub) {' % (I, I, fn)):
            w('return %s::details::getServiceInternal<%s>(serviceName, %s, getStub);'
              % (HW, Bp, retry))
        w('')
    with w.block('::android::status_t %s::registerAsService(const std::string& serviceName) {' % I):
        w('return %s::details::registerAsServiceInternal(this, serviceName);' % HW)
    w('')
    with w.block('bool %s::registerForNotifications(const std::string& serviceName, '
                 'const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& '
                 'notification) {' % I):
        w('return ::hidl_machinery::registerForNotifications(descriptor, serviceName, '
          'notification);')
    w('')


def load_entries(w, it):
    """The factories this interface enters when the library loads, and erases when it unloads."""
    I = it.name
    with w.block('%s void _hidl_static_constructor_%s() {' % (HIDDEN, I)):
        w('::hidl_machinery::enterFactories<%s, %s, %s>();' % (I, stub_name(it), wrapper_name(it)))
    w('')
    with w.block('%s void _hidl_static_destructor_%s() {' % (HIDDEN, I)):
        w('::hidl_machinery::eraseFactories(%s::descriptor);' % I)
    w('')


def unit_source(it):
    pkg = it.package
    base = it.is_base()
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    for cls in (proxy_name(it), stub_name(it)) + (() if base else (wrapper_name(it),)):
        w.include(pkg, cls)
    for p in it.chain()[1:]:
        w.include(p.package, proxy_name(p))
        w.include(p.package, stub_name(p))
    for m in it.all_methods():
        for u in m.types():
            if u.interface() is not None:
                w.include(u.interface().package, proxy_name(u.interface()))
    w('#include <utils/misc.h>', '')
    with w.namespace(pkg):
        if any(m.shape() == 'callback' for m in it.methods):
            w('static const char* const _hidl_kLogTag = "%s";' % log_tag(it), '')
        identity(w, it)
        casts_and_lookups(w, it)
        proxy_bodies(w, it)
        stub_bodies(w, it)
        # The base is never wrapped nor made by a factory: every object is one already.
        if not base:
            wrapper_bodies(w, it)
        record_functions_defined(w, record_tree(nested_types(it.nested)))
        if not base:
            load_entries(w, it)
    return w.text()


def package_load(pkg):
    """Enters the package's factories when the library is loaded, in current.txt's order, and
    erases them in reverse order when it is unloaded."""
    w = Writer(pkg.fqname)
    with w.namespace(pkg):
        for it in pkg.interface_order:
            w('%s void _hidl_static_constructor_%s();' % (HIDDEN, it.name),
              '%s void _hidl_static_destructor_%s();' % (HIDDEN, it.name))
        w('')
    w('')
    with w.block('__attribute__((constructor)) static void static_constructor() {'):
        for it in pkg.interface_order:
            w('%s::_hidl_static_constructor_%s();' % (pkg.cpp_namespace(), it.name))
    w('')
    with w.block('__attribute__((destructor)) static void static_destructor() {'):
        for it in reversed(pkg.interface_order):
            w('%s::_hidl_static_destructor_%s();' % (pkg.cpp_namespace(), it.name))
    return w.text()
