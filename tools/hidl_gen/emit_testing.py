"""Testing.h: what package tests take from the generator instead of writing by hand. For each
interface a default implementation (every method answers default values and logs its name) and
its description (chain, hashes, and per method its code, name, shape and a call with default
arguments); for the package the real layout of each record."""

from cpp import HW, Writer, default_name, log_tag, signature

SHAPES = {'oneway': 'kOneway', 'void': 'kVoid', 'direct': 'kDirect', 'callback': 'kCallback'}
T = '::hidl_package_testing'


def default_implementation(w, it):
    # Its own members have names no definition can take, so that no method or type of the
    # interface hides them or is hidden by them.
    w('// Answers every method with default values and logs each call by its name.')
    with w.block('struct %s : %s {' % (default_name(it), it.name), '};'):
        w('%s::CallLog _hidl_log;' % T,
          '%s::Answer _hidl_how = %s::Answer::kOnce;  // how result callbacks are answered'
          % (T, T), '')
        for m in it.all_methods():
            with w.block('%s override {' % signature(m)):
                w('_hidl_log.record("%s");' % m.name)
                shape = m.shape()
                if shape == 'direct':
                    w('return %s{};' % m.results[0].type.cpp())
                    continue
                if shape == 'callback':
                    w('%s::answer(_hidl_how, _hidl_cb, %s);'
                      % (T, ', '.join('%s{}' % f.type.cpp() for f in m.results)))
                w('return %s::Void();' % HW)


def description(w, it):
    I = it.cpp_name()
    w('template <>')
    with w.block('struct Described<%s> {' % I, '};'):
        w('using Default = %s::hidl_testing::%s;' % (it.package.cpp_namespace(), default_name(it)),
          '')
        with w.block('static std::vector<std::string> chain() {'):
            w('return {%s};' % ', '.join('"%s"' % a.descriptor() for a in it.chain()))
        with w.block('static std::vector<std::string> hashes() {'):
            w('return {%s};' % ', '.join('"%s"' % a.hash_hex() for a in it.chain()))
        with w.block('static std::vector<MethodCase<%s>> methods() {' % I):
            with w.block('return {', '};'):
                for m in it.all_methods():
                    args = ['%s{}' % f.type.cpp() for f in m.args]
                    if m.shape() == 'callback':
                        args.append('[](auto&&...) {}')
                    w('{%d, "%s", Shape::%s, "%s",' % (m.code, m.name, SHAPES[m.shape()],
                                                      log_tag(m.iface)),
                      ' [](const ::android::sp<%s>& o) { return o->%s(%s).isOk(); }},'
                      % (I, m.name, ', '.join(args)))


def record_layouts(w, pkg):
    w('// The layout the compiler gave each record, for the package test to hold against its')
    w('// table.')
    with w.block('inline std::vector<%s::RecordLayout> recordLayouts() {' % T):
        with w.block('return {', '};'):
            for s in pkg.structs():
                fields = ', '.join('{"%s", offsetof(%s, %s)}' % (f.name, s.cpp_name(), f.name)
                                   for f in s.fields)
                w('{"%s", sizeof(%s), alignof(%s), {%s}},'
                  % (s.scoped_name().replace('::', '.'), s.cpp_name(), s.cpp_name(), fields))


def testing_header(pkg):
    w = Writer(pkg.fqname)
    w('#pragma once', '// For tests only.', '')
    for it in pkg.interface_order:
        w.include(pkg, it.name)
    if not pkg.interface_order:
        # The interfaces' headers bring the records'; a package of records only has none.
        w.include(pkg, 'types')
    w('#include <hidl_machinery/testing/PackageTesting.h>', '', '#include <stddef.h>', '',
      '#include <string>', '#include <vector>', '')
    with w.namespace(pkg):
        w('namespace hidl_testing {', '')
        for it in pkg.interface_order:
            default_implementation(w, it)
            w('')
        record_layouts(w, pkg)
        w('', '}  // namespace hidl_testing')
    w('', 'namespace hidl_package_testing {', '')
    for it in pkg.interface_order:
        description(w, it)
        w('')
    w('}  // namespace hidl_package_testing')
    return w.text()
