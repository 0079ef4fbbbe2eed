"""The stub (BnHw*): a server's side, reading each transaction and calling the implementation."""

from cpp import BASE, HW, Writer, qualified, reads, results_lambda_params, stub_name, trace


def stub_header(it):
    pkg, name = it.package, stub_name(it)
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    w('#pragma once', '')
    w.include(pkg, 'IHw' + it.short())
    w('')
    with w.namespace(pkg):
        w('struct %s : public %s::BnHwBase {' % (name, BASE))
        with w.indent():
            w('explicit %s(const ::android::sp<%s>& _hidl_impl);' % (name, it.name),
              '%s(const ::android::sp<%s>& _hidl_impl, const std::string& '
              'HidlInstrumentor_package, const std::string& HidlInstrumentor_interface);'
              % (name, it.name),
              '~%s() override;' % name, '',
              '::android::status_t onTransact(uint32_t _hidl_code, const %s::Parcel& _hidl_data, '
              '%s::Parcel* _hidl_reply, uint32_t _hidl_flags = 0, %s::TransactCallback _hidl_cb = '
              'nullptr) override;' % (HW, HW, HW), '',
              'typedef %s Pure;' % it.name, '')
            for m in it.methods:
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
            w('default:',
              '    return %s::BnHwBase::onTransact(_hidl_code, _hidl_data, _hidl_reply, '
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
    call = '_hidl_call.impl()->%s(%s' % (m.name, ', '.join(passed))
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


def stub_bodies(w, it):
    Bn, I = stub_name(it), it.name
    w('%s::%s(const ::android::sp<%s>& _hidl_impl)' % (Bn, Bn, I),
      '    : %s(_hidl_impl, "%s", "%s") {}' % (Bn, it.package.fqname, I), '',
      '%s::%s(const ::android::sp<%s>& _hidl_impl, const std::string& '
      'HidlInstrumentor_package, const std::string& HidlInstrumentor_interface)' % (Bn, Bn, I),
      '    : %s::BnHwBase(_hidl_impl, HidlInstrumentor_package, HidlInstrumentor_interface),'
      % BASE,
      '      _hidl_mImpl(_hidl_impl) {}', '')
    with w.block('%s::~%s() {' % (Bn, Bn)):
        w('::hidl_machinery::forgetStub(_hidl_mImpl.get(), this);')
    w('')
    dispatch(w, it)
    for m in it.methods:
        with w.block('::android::status_t %s::_hidl_%s(%s::BnHwBase* _hidl_this, const %s::Parcel& '
                     '_hidl_data, %s::Parcel* _hidl_reply, %s::TransactCallback _hidl_cb) {'
                     % (Bn, m.name, BASE, HW, HW, HW)):
            serve(w, it, m)
        w('')
