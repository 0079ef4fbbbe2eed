"""Records and enums: their C++ declarations, comparison, embedded marshalling and layout checks,
for types.h/types.cpp and for the types nested in an interface."""

import model as M
from cpp import HW, Writer, cpp_int, enum_tree, nested_types, record_tree


def comparable(t):
    """Records compare with == unless they hold a handle somewhere."""
    for u in t.walk():
        if isinstance(u, M.Handle):
            return False
        if isinstance(u, M.Named) and isinstance(u.decl, M.Struct):
            if not all(comparable(f.type) for f in u.decl.fields):
                return False
    return True


def declaration(w, d):
    if isinstance(d, M.Enum):
        base = d.root_base().name
        with w.block('enum class %s : %s {' % (d.name, base), '};'):
            for name, value in d.all_values():
                w('%s = %s,' % (name, cpp_int(value, base)))
        return
    with w.block('struct %s final {' % d.name, '};'):
        for n in nested_types(d.nested):
            declaration(w, n)
            w('')
        for f in d.fields:
            w('%s %s __attribute__((aligned(%d)));' % (f.type.cpp(), f.name, f.type.align))


def record_functions_declared(w, records):
    for s in records:
        name = s.cpp_name()
        if comparable(M.Named(s)):
            w('bool operator==(const %s& lhs, const %s& rhs);' % (name, name),
              'inline bool operator!=(const %s& lhs, const %s& rhs) { return !(lhs == rhs); }'
              % (name, name))
        if s.needs_embedded():
            w('::android::status_t writeEmbeddedToParcel(const %s& obj, %s::Parcel* parcel, '
              'size_t parentHandle, size_t parentOffset);' % (name, HW),
              '::android::status_t readEmbeddedFromParcel(const %s& obj, const %s::Parcel& parcel, '
              'size_t parentHandle, size_t parentOffset);' % (name, HW))


def record_functions_defined(w, records):
    for s in records:
        name = s.cpp_name()
        if comparable(M.Named(s)):
            with w.block('bool operator==(const %s& lhs, const %s& rhs) {' % (name, name)):
                for f in s.fields:
                    w('if (!(lhs.%s == rhs.%s)) return false;' % (f.name, f.name))
                w('return true;')
            w('')
        if not s.needs_embedded():
            continue
        for fn, each, parcel in (
                ('writeEmbeddedToParcel', 'writeEmbedded', '%s::Parcel* parcel' % HW),
                ('readEmbeddedFromParcel', 'readEmbedded', 'const %s::Parcel& parcel' % HW)):
            with w.block('::android::status_t %s(const %s& obj, %s, size_t parentHandle, '
                         'size_t parentOffset) {' % (fn, name, parcel)):
                w('::android::status_t _hidl_err = ::android::OK;')
                for f in s.fields:
                    if f.type.needs_embedded():
                        w('_hidl_err = ::hidl_machinery::%s(obj.%s, parcel, parentHandle, '
                          'parentOffset + %d);' % (each, f.name, f.offset),
                          'if (_hidl_err != ::android::OK) return _hidl_err;')
                w('return _hidl_err;')
            w('')


def layout_checks(w, records, enums):
    """The C++ compiler's layout against the wire layout the model computed."""
    for s in records:
        name = s.cpp_name()
        for f in s.fields:
            w('static_assert(offsetof(%s, %s) == %d, "wrong offset");' % (name, f.name, f.offset))
        w('static_assert(sizeof(%s) == %d, "wrong size");' % (name, s.size),
          'static_assert(__alignof(%s) == %d, "wrong alignment");' % (name, s.align), '')
    for e in enums:
        w('static_assert(sizeof(%s) == %d, "wrong size");' % (e.cpp_name(), e.size))


def types_header(pkg):
    decls = nested_types(pkg.types)
    w = Writer(pkg.fqname + ' types.hal')
    w('#pragma once', '', '#include <hidl/HidlSupport.h>', '#include <hwbinder/Parcel.h>',
      '#include <stddef.h>', '#include <stdint.h>')
    for other in pkg.deps:
        w.include(other, 'types')
    w('')
    with w.namespace(pkg):
        for d in decls:
            declaration(w, d)
            w('')
        record_functions_declared(w, record_tree(decls))
        w('')
    w('')
    layout_checks(w, record_tree(decls), enum_tree(decls))
    return w.text()


def types_source(pkg):
    w = Writer(pkg.fqname + ' types.hal')
    w.include(pkg, 'types')
    w('#include <hidl_machinery/Machinery.h>', '')
    with w.namespace(pkg):
        record_functions_defined(w, record_tree(nested_types(pkg.types)))
    return w.text()
