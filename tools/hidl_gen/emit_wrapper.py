"""The passthrough wrapper (Bs*): an in-process object reached as if remote, oneway calls queued."""

from cpp import (HW, Writer, overridden_methods, results_lambda_params, signature, trace,
                 wrapper_name)


def wrapper_header(it):
    pkg, name = it.package, wrapper_name(it)
    w = Writer('%s %s.hal' % (pkg.fqname, it.name))
    w('#pragma once', '')
    w.include(pkg, 'IHw' + it.short())
    w('')
    with w.namespace(pkg):
        w('struct %s : %s, %s::details::HidlInstrumentor {' % (name, it.name, HW))
        with w.indent():
            w('explicit %s(const ::android::sp<%s> impl);' % (name, it.name), '',
              'typedef %s Pure;' % it.name, '',
              '%s::Return<void> addOnewayTask(std::function<void(void)>);' % HW, '')
            for m in overridden_methods(it):
                w('%s override;' % signature(m))
        w('', 'private:', '    const ::android::sp<%s> mImpl;' % it.name,
          '    %s::details::TaskRunner mOnewayQueue;' % HW, '};', '')
    return w.text()


def forward_call(w, it, m, passed):
    """Hands the call to the implementation: queued when oneway, else in this thread."""
    shape, args = m.shape(), ', '.join(passed)
    if shape == 'oneway':
        w('auto _hidl_section = ::hidl_machinery::shareSection(std::move(_hidl_trace));')
        with w.block('return ::hidl_machinery::queueOneway(this, _hidl_section, [%s] {'
                     % ', '.join(['_hidl_impl = mImpl', '_hidl_section'] + passed), '});'):
            w('(void)_hidl_impl->%s(%s).isOk();' % (m.name, args), '_hidl_section->end();')
    elif shape == 'void':
        w('return ::hidl_machinery::passNoResult(_hidl_trace, [&] { return mImpl->%s(%s); });'
          % (m.name, args))
    elif shape == 'direct':
        w('return ::hidl_machinery::passDirect<%s>(_hidl_trace, [&] { return mImpl->%s(%s); });'
          % (m.results[0].type.cpp(), m.name, args))
    else:
        # Interfaces among the results are wrapped in turn before the caller sees them.
        wraps = any(f.type.interface() for f in m.results)
        if wraps:
            w('%s::Status _hidl_wrapStatus;' % HW)
        forwarded = ['::hidl_machinery::wrapResult(r_%s, &_hidl_wrapStatus)' % f.name
                     if f.type.interface() else 'r_' + f.name for f in m.results]
        with w.block('auto _hidl_ret = mImpl->%s(%s%s[&](%s) {' % (
                m.name, args, ', ' if passed else '', results_lambda_params(m)), '});'):
            w('_hidl_trace.end();', '_hidl_cb(%s);' % ', '.join(forwarded))
        if wraps:
            w('return ::hidl_machinery::passResult(std::move(_hidl_ret), _hidl_wrapStatus);')
        else:
            w('return _hidl_ret;')


def wrapper_method(w, it, m):
    with w.block('%s {' % signature(m, wrapper_name(it))):
        if m.name == 'setHALInstrumentation' and m.iface.is_base():
            w('configureInstrumentation();', 'return %s::Void();' % HW)
            return
        w('::hidl_machinery::TraceSection _hidl_trace(%s);' % trace(it, m, 'passthrough'))
        passed = []
        for f in m.args:
            i = f.type.interface()
            if i is None:
                passed.append('a_' + f.name)
                continue
            # An interface argument reaches the implementation wrapped as well.
            var = '_hidl_wrapped_' + f.name
            w('::android::sp<%s> %s;' % (i.cpp_name(), var),
              'if (!::hidl_machinery::wrapArgument(a_%s, &%s)) return '
              '::hidl_machinery::cannotWrap(_hidl_trace);' % (f.name, var))
            passed.append(var)
        forward_call(w, it, m, passed)


def wrapper_bodies(w, it):
    Bs = wrapper_name(it)
    w('%s::%s(const ::android::sp<%s> impl)' % (Bs, Bs, it.name))
    with w.block('    : %s::details::HidlInstrumentor("%s", "%s"), mImpl(impl) {'
                 % (HW, it.package.fqname, it.name)):
        w('mOnewayQueue.start(3000 /* similar limit to binderized */);')
    w('')
    with w.block('%s::Return<void> %s::addOnewayTask(std::function<void(void)> fun) {' % (HW, Bs)):
        w('return ::hidl_machinery::addOnewayTask(mOnewayQueue, std::move(fun));')
    w('')
    for m in overridden_methods(it):
        wrapper_method(w, it, m)
        w('')
