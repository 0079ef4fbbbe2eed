"""The stub (BnHw*): a server's side, reading each transaction and calling the implementation."""

from cpp import (BASE, HW, STUB_ANSWERED, Writer, qualified, reads, results_lambda_params,
                 signature, stub_name, trace)


def stub_header(it):
    pkg, name, base = it.package, stub_name(it), it.is_base()
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    w('#pragma once', '')
    if base:
        # The machinery's header names this one: the base's stub needs the runtime alone.
        w.include(pkg, it.name)
        w('#include <hidl/HidlInternal.h>', '#include <hwbinder/Binder.h>',
          '#include <hwbinder/Parcel.h>', '', '#include <string>')
    else:
        w.include(pkg, 'IHw' + it.short())
    w('')
    with w.namespace(pkg):
        if base:
            w('struct %s : public %s::BHwBinder, public %s::details::HidlInstrumentor {'
              % (name, HW, HW))
        else:
            w('struct %s : public %s::BnHwBase {' % (name, BASE))
        with w.indent():
            w('explicit %s(const ::android::sp<%s>& _hidl_impl);' % (name, it.name),
              '%s(const ::android::sp<%s>& _hidl_impl, const std::string& '
              'HidlInstrumentor_package, const std::string& HidlInstrumentor_interface);'
              % (name, it.name))
            if base:
                w('~%s() override;' % name)
            w('',
              '::android::status_t onTransact(uint32_t _hidl_code, const %s::Parcel& _hidl_data, '
              '%s::Parcel* _hidl_reply, uint32_t _hidl_flags = 0, %s::TransactCallback _hidl_cb = '
              'nullptr) override;' % (HW, HW, HW), '',
              'typedef %s Pure;' % it.name, '')
            if base:
                w('bool checkSubclass(const void* subclassID) const override;', '',
                  '// Answered by the stub itself, without the implementation.')
                for m in it.methods:
                    if m.name in STUB_ANSWERED:
                        w('virtual %s;' % signature(m))
                w('')
            for m in it.transacted():
                w('static ::android::status_t _hidl_%s(%s::BnHwBase* _hidl_this, '
                  'const %s::Parcel& _hidl_data, %s::Parcel* _hidl_reply, '
                  '%s::TransactCallback _hidl_cb);' % (m.name, BASE, HW, HW, HW))
            w('', '::android::sp<%s> getImpl() { return _hidl_mImpl; }' % it.name, '')
        w('private:', '    ::android::sp<%s> _hidl_mImpl;' % it.name, '};', '')
    return w.text()


def dispatch(w, it):
    """onTransact: each code to the stub of the interface that declares its method."""
    Bn = stub_name(it)
    with w.block('::android::status_t %s::onTransact(uint32_t _hidl_code, const %s::Parcel& '
                 '_hidl_data, %s::Parcel* _hidl_reply, uint32_t _hidl_flags, '
                 '%s::TransactCallback _hidl_cb) {' % (Bn, HW, HW, HW)):
        w('::android::status_t _hidl_err = ::android::OK;')
        with w.block('switch (_hidl_code) {'):
            for m in it.all_methods():
                w('case %d: /* %s */' % (m.code, m.name))
                w('    _hidl_err = %s::_hidl_%s(this, _hidl_data, _hidl_reply, _hidl_cb);'
                  % (qualified(m.iface, stub_name(m.iface)), m.name), '    break;')
            w('default:')
            if it.is_base():
                w('    (void)_hidl_flags;', '    return ::android::UNKNOWN_TRANSACTION;')
            else:
                w('    return %s::BnHwBase::onTransact(_hidl_code, _hidl_data, _hidl_reply, '
                  '_hidl_flags, _hidl_cb);' % BASE)
        w('return ::hidl_machinery::finishTransact(_hidl_err, _hidl_reply);')
    w('')


def serve(w, it, m):
    """_hidl_<method>: the arguments read, the implementation called, the results written."""
    w('if (!_hidl_data.enforceInterface(%s::descriptor)) return ::android::BAD_TYPE;' % it.name)
    if m.args:
        w('::android::status_t _hidl_err = ::android::OK;')
    passed = reads(w, m.args, '_hidl_data', '_hidl_in_')
    w('::hidl_machinery::StubCall<%s> _hidl_call(_hidl_this, %s);' % (it.name,
                                                                       trace(it, m, 'server')))
    target = '_hidl_call.impl()'
    if it.is_base():
        if m.name in STUB_ANSWERED:
            target = '_hidl_this'
        elif m.name == 'setHALInstrumentation':
            w('_hidl_this->configureInstrumentation();')
    call = '%s->%s(%s' % (target, m.name, ', '.join(passed))
    shape = m.shape()
    if shape in ('oneway', 'void'):
        w('return _hidl_call.noResult(_hidl_reply, [&] { return %s); });' % call)
    elif shape == 'direct':
        w('return _hidl_call.direct<%s>(_hidl_reply, _hidl_cb, [&] { return %s); });'
          % (m.results[0].type.cpp(), call))
    else:
        with w.block('return _hidl_call.withResults(_hidl_reply, _hidl_cb, _hidl_kLogTag, "%s", '
                     '[&](auto& _hidl_emit) {' % m.name, '});'):
            with w.block('return %s%s[&](%s) {' % (call, ', ' if passed else '',
                                                   results_lambda_params(m)), '});'):
                with w.block('_hidl_emit([&](%s::Parcel* _hidl_p) {' % HW, '});'):
                    w('return ::hidl_machinery::writeValues(%s);'
                      % ', '.join(['*_hidl_p'] + ['r_' + f.name for f in m.results]))


def constructors(w, it):
    Bn, I = stub_name(it), it.name
    w('%s::%s(const ::android::sp<%s>& _hidl_impl)' % (Bn, Bn, I),
      '    : %s(_hidl_impl, "%s", "%s") {}' % (Bn, it.package.fqname, I), '',
      '%s::%s(const ::android::sp<%s>& _hidl_impl, const std::string& '
      'HidlInstrumentor_package, const std::string& HidlInstrumentor_interface)' % (Bn, Bn, I))
    if not it.is_base():
        w('    : %s::BnHwBase(_hidl_impl, HidlInstrumentor_package, HidlInstrumentor_interface),'
          % BASE, '      _hidl_mImpl(_hidl_impl) {}', '')
        return
    w('    : %s::details::HidlInstrumentor(HidlInstrumentor_package, HidlInstrumentor_interface),'
      % HW)
    with w.block('      _hidl_mImpl(_hidl_impl) {'):
        w('::hidl_machinery::configureStub(this, _hidl_impl);')
    w('')
    # Every stub's record in the runtime goes with it, whichever interface it serves.
    with w.block('%s::~%s() {' % (Bn, Bn)):
        w('::hidl_machinery::forgetStub(_hidl_mImpl.get(), this);')
    w('')
    with w.block('bool %s::checkSubclass(const void* subclassID) const {' % Bn):
        w('return subclassID == %s::descriptor;' % I)
    w('')


def stub_bodies(w, it):
    constructors(w, it)
    dispatch(w, it)
    for m in it.transacted():
        with w.block('::android::status_t %s::_hidl_%s(%s::BnHwBase* _hidl_this, const %s::Parcel& '
                     '_hidl_data, %s::Parcel* _hidl_reply, %s::TransactCallback _hidl_cb) {'
                     % (stub_name(it), m.name, BASE, HW, HW, HW)):
            serve(w, it, m)
        w('')
