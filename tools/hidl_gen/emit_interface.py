"""The interface header (I*.h) a client includes, and IHw*.h, which adds the machinery."""

import model as M
from cpp import HW, Writer, enum_tree, nested_types, param, record_tree, signature
from emit_types import declaration, layout_checks, record_functions_declared


def named_interfaces(it):
    """Interfaces whose declarations the methods of it name, it excluded."""
    out = []
    for m in it.methods:
        for u in m.types():
            owner = u.decl.owner_interface() if isinstance(u, M.Named) else None
            if owner is not None and owner is not it and owner not in out:
                out.append(owner)
    return out


def includes(w, it):
    pkg = it.package
    w('#pragma once', '')
    if not it.is_base():
        w('#include <android/hidl/base/1.0/IBase.h>',
          '#include <android/hidl/manager/1.0/IServiceNotification.h>')
    w('#include <hidl/HidlSupport.h>', '#include <hidl/Status.h>')
    w.include(pkg, 'types')
    if not it.is_base():
        w.include(it.parent.package, it.parent.name)
    for other in named_interfaces(it):
        w.include(other.package, other.name)
    for other in pkg.deps:
        w.include(other, 'types')
    w('#include <utils/RefBase.h>', '', '#include <functional>', '#include <string>', '')


def service_lookups(w, it):
    for fn in ('tryGetService', 'getService'):
        w('static ::android::sp<%s> %s(const std::string& serviceName = "default", '
          'bool getStub = false);' % (it.name, fn))
        with w.block('static ::android::sp<%s> %s(const char serviceName[], bool getStub = false) {'
                     % (it.name, fn)):
            w('std::string str(serviceName ? serviceName : "");', 'return %s(str, getStub);' % fn)
        with w.block('static ::android::sp<%s> %s(const %s::hidl_string& serviceName, '
                     'bool getStub = false) {' % (it.name, fn, HW)):
            w('std::string str(serviceName.c_str());', 'return %s(str, getStub);' % fn)
        w('static ::android::sp<%s> %s(bool getStub) { return %s("default", getStub); }'
          % (it.name, fn, fn))


def interface_class(w, it):
    base = it.is_base()
    parent = 'virtual public ::android::RefBase' if base else 'public ' + it.parent.cpp_name()
    with w.block('struct %s : %s {' % (it.name, parent), '};'):
        for d in nested_types(it.nested):
            declaration(w, d)
            w('')
        w('static const char* descriptor;', '',
          '%sbool isRemote() const%s { return false; }' % (('virtual ', '') if base
                                                             else ('', ' override')), '')
        # The base's operations have answers of their own; every other interface's are abstract.
        for m in it.methods:
            if m.shape() == 'callback':
                w('using %s_cb = std::function<void(%s)>;'
                  % (m.name, ', '.join(param(f.type, f.name) for f in m.results)))
            w('virtual %s%s;' % (signature(m), '' if base else ' = 0'), '')
        if not base:
            for name in ('interfaceChain', 'interfaceDescriptor', 'getHashChain'):
                w('%s::Return<void> %s(%s_cb _hidl_cb) override;' % (HW, name, name))
            w('')
        w('virtual ~%s() {}' % it.name, '')
        for a in it.chain():
            w('static %s::Return<::android::sp<%s>> castFrom(const ::android::sp<%s>& parent, '
              'bool emitError = false);' % (HW, it.name, a.cpp_name()))
        if base:
            return
        service_lookups(w, it)
        w('__attribute__((warn_unused_result)) ::android::status_t registerAsService('
          'const std::string& serviceName = "default");',
          'static bool registerForNotifications(const std::string& serviceName, '
          'const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& '
          'notification);')


def interface_header(it):
    pkg = it.package
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    includes(w, it)
    nested = nested_types(it.nested)
    with w.namespace(pkg):
        # Interfaces naming each other: whichever header comes first sees the other declared.
        forward = [i for i in named_interfaces(it) if i.package is pkg and
                   any(isinstance(u, M.Named) and u.decl is i for m in it.methods
                       for u in m.types())]
        for i in forward:
            w('struct %s;' % i.name)
        if forward:
            w('')
        interface_class(w, it)
        w('')
        record_functions_declared(w, record_tree(nested))
        w('')
    w('')
    layout_checks(w, record_tree(nested), enum_tree(nested))
    return w.text()


def hw_header(it):
    w = Writer('%s %s.hal' % (it.package.fqname, it.name))
    w('#pragma once', '')
    w.include(it.package, it.name)
    w('#include <hidl_machinery/Machinery.h>')
    return w.text()
