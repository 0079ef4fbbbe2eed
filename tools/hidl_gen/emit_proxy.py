"""The proxy (BpHw*): a client's side of a remote object, writing each call into a transaction."""

from cpp import (HW, Writer, arg_names, call_args, cb_type, overridden_methods, param,
                 proxy_name, qualified, reads, return_type, signature, trace)


def static_params(m, names=True):
    params = ['%s::IInterface* _hidl_this' % HW,
              '%s::details::HidlInstrumentor*%s' % (HW, ' _hidl_this_instrumentor' if names
                                                     else ' /* _hidl_this_instrumentor */')]
    params += [param(f.type, 'a_' + f.name) for f in m.args]
    if m.shape() == 'callback':
        params.append('%s _hidl_cb' % cb_type(m))
    return ', '.join(params)


def proxy_header(it):
    pkg, name = it.package, proxy_name(it)
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    w('#pragma once', '')
    w.include(pkg, 'IHw' + it.short())
    w('')
    with w.namespace(pkg):
        w('struct %s : public %s::BpInterface<%s>, public %s::details::HidlInstrumentor {'
          % (name, HW, it.name, HW))
        with w.indent():
            w('explicit %s(const ::android::sp<%s::IBinder>& _hidl_impl);' % (name, HW), '',
              'typedef %s Pure;' % it.name, '', 'bool isRemote() const override { return true; }',
              '')
            for m in it.transacted():
                w('static %s _hidl_%s(%s);' % (return_type(m), m.name, static_params(m)))
            w('')
            for m in overridden_methods(it):
                w('%s override;' % signature(m))
        w('', 'protected:', '    void onLastStrongRef(const void* id) override;', '',
          'private:', '    ::hidl_machinery::ProxyDeathRecipients _hidl_mDeathRecipients;',
          '};', '')
    return w.text()


def transaction(w, it, m):
    """The body of _hidl_<method>: the arguments written, the call made, the results read."""
    writer = ('[&](%s::Parcel& _hidl_data) { return ::hidl_machinery::writeValues(%s); }'
              % (HW, ', '.join(['_hidl_data'] + arg_names(m))))
    head = '_hidl_this, %s, %s::descriptor, %d /* %s */, %s,' % (
        trace(it, m, 'client'), it.name, m.code, m.name,
        'true' if any(f.type.interface() for f in m.args) else 'false')
    shape = m.shape()
    if shape in ('oneway', 'void'):
        w('return ::hidl_machinery::%s(%s' % ('callOneway' if shape == 'oneway' else 'callNoResult',
                                              head),
          '    %s);' % writer)
    elif shape == 'direct':
        w('return ::hidl_machinery::callDirect<%s>(%s' % (m.results[0].type.cpp(), head),
          '    %s);' % writer)
    else:
        w('return ::hidl_machinery::callWithResults(%s' % head, '    %s,' % writer)
        with w.indent(), w.block('[&](const %s::Parcel& _hidl_reply) -> ::android::status_t {'
                                 % HW, '});'):
            w('::android::status_t _hidl_err = ::android::OK;')
            passed = reads(w, m.results, '_hidl_reply', '_hidl_out_')
            w('_hidl_cb(%s);' % ', '.join(passed), 'return _hidl_err;')


def proxy_bodies(w, it):
    Bp = proxy_name(it)
    w('%s::%s(const ::android::sp<%s::IBinder>& _hidl_impl)' % (Bp, Bp, HW),
      '    : %s::BpInterface<%s>(_hidl_impl),' % (HW, it.name),
      '      %s::details::HidlInstrumentor("%s", "%s") {}' % (HW, it.package.fqname, it.name), '')
    for m in it.transacted():
        with w.block('%s %s::_hidl_%s(%s) {' % (return_type(m), Bp, m.name,
                                                static_params(m, names=False))):
            transaction(w, it, m)
        w('')
    # Each method goes to the proxy of the interface that declares it; death links stay here.
    for m in overridden_methods(it):
        with w.block('%s {' % signature(m, Bp)):
            if m.name == 'linkToDeath':
                w('return _hidl_mDeathRecipients.link(this, remote(), a_recipient, a_cookie);')
            elif m.name == 'unlinkToDeath':
                w('return _hidl_mDeathRecipients.unlink(remote(), a_recipient);')
            else:
                w('return %s::_hidl_%s(%s);' % (qualified(m.iface, proxy_name(m.iface)), m.name,
                                                ', '.join(['this', 'this'] + call_args(m))))
        w('')
    with w.block('void %s::onLastStrongRef(const void* id) {' % Bp):
        w('_hidl_mDeathRecipients.clear();', '%s::BpHwRefBase::onLastStrongRef(id);' % HW)
    w('')
