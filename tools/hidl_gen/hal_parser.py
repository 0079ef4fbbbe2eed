"""Reads HIDL definition files (.hal) and hash lists (current.txt) into a model."""

import os
import re

SCALARS = {
    'bool': (1, 'bool'),
    'int8_t': (1, 'int8_t'),
    'uint8_t': (1, 'uint8_t'),
    'int16_t': (2, 'int16_t'),
    'uint16_t': (2, 'uint16_t'),
    'int32_t': (4, 'int32_t'),
    'uint32_t': (4, 'uint32_t'),
    'int64_t': (8, 'int64_t'),
    'uint64_t': (8, 'uint64_t'),
    'float': (4, 'float'),
    'double': (8, 'double'),
}

IBASE_DESCRIPTOR = 'android.hidl.base@1.0::IBase'


class HalError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Types


class Type:
    def needs_embedded(self):
        return False

    def is_scalar(self):
        return False

    def is_interface(self):
        return False


class Scalar(Type):
    def __init__(self, name):
        self.name = name
        self.size = SCALARS[name][0]
        self.align = self.size

    def cpp(self):
        return SCALARS[self.name][1]

    def is_scalar(self):
        return True


class String(Type):
    size = 16
    align = 8

    def cpp(self):
        return '::android::hardware::hidl_string'

    def needs_embedded(self):
        return True


class Handle(Type):
    size = 16
    align = 8

    def cpp(self):
        return '::android::hardware::hidl_handle'

    def needs_embedded(self):
        return True


class Vec(Type):
    size = 16
    align = 8

    def __init__(self, elem):
        self.elem = elem

    def cpp(self):
        return '::android::hardware::hidl_vec<%s>' % self.elem.cpp()

    def needs_embedded(self):
        return True


class Array(Type):
    def __init__(self, elem, dims):
        self.elem = elem
        self.dims = dims

    @property
    def size(self):
        n = self.elem.size
        for d in self.dims:
            n *= d
        return n

    @property
    def align(self):
        return self.elem.align

    def cpp(self):
        return '::android::hardware::hidl_array<%s, %s>' % (
            self.elem.cpp(), ', '.join(str(d) for d in self.dims))

    def needs_embedded(self):
        return self.elem.needs_embedded()


class Named(Type):
    """A reference to a declared struct, enum or interface."""

    def __init__(self, decl):
        self.decl = decl

    @property
    def size(self):
        return self.decl.size

    @property
    def align(self):
        return self.decl.align

    def cpp(self):
        if isinstance(self.decl, Interface):
            return '::android::sp<%s>' % self.decl.cpp_name()
        return self.decl.cpp_name()

    def needs_embedded(self):
        return isinstance(self.decl, Struct) and self.decl.needs_embedded()

    def is_scalar(self):
        return isinstance(self.decl, Enum)

    def is_interface(self):
        return isinstance(self.decl, Interface)


# ---------------------------------------------------------------------------------------------
# Declarations


class Decl:
    def __init__(self, name, package, outer):
        self.name = name
        self.package = package
        self.outer = outer  # enclosing Interface or Struct, or None at package level

    def scoped_name(self):
        return (self.outer.scoped_name() + '::' if self.outer else '') + self.name

    def cpp_name(self):
        return '%s::%s' % (self.package.cpp_namespace(), self.scoped_name())


class Struct(Decl):
    def __init__(self, name, package, outer):
        super().__init__(name, package, outer)
        self.fields = []  # (Type, name)
        self.nested = {}
        self.laid_out = False

    def layout(self):
        if self.laid_out:
            return
        offset = 0
        align = 1
        self.offsets = []
        for t, _ in self.fields:
            if isinstance(t, Named) and isinstance(t.decl, Struct):
                t.decl.layout()
            if isinstance(t, Named) and isinstance(t.decl, Interface):
                raise HalError('%s: interface fields in records are not supported' % self.name)
            a = t.align
            offset = (offset + a - 1) // a * a
            self.offsets.append(offset)
            offset += t.size
            align = max(align, a)
        self.align = align
        self.size = max((offset + align - 1) // align * align, 1)
        self.laid_out = True

    def needs_embedded(self):
        return any(t.needs_embedded() for t, _ in self.fields)


class Enum(Decl):
    def __init__(self, name, package, outer, base):
        super().__init__(name, package, outer)
        self.base = base
        self.parent = None  # the enum this one extends
        self.values = []  # (name, expression text or None)

    def root_base(self):
        return self.parent.root_base() if self.parent is not None else self.base

    def all_values(self):
        return (self.parent.all_values() if self.parent is not None else []) + self.values

    @property
    def size(self):
        return self.root_base().size

    @property
    def align(self):
        return self.root_base().align


class Method:
    def __init__(self, name, args, results, oneway, iface):
        self.name = name
        self.args = args
        self.results = results
        self.oneway = oneway
        self.iface = iface
        self.code = None

    def shape(self):
        if self.oneway or not self.results:
            return 'oneway' if self.oneway else 'void'
        if len(self.results) == 1 and self.results[0][0].is_scalar():
            return 'direct'
        return 'callback'

    def has_interface_args(self):
        return any(t.is_interface() for t, _ in self.args)


class Interface(Decl):
    def __init__(self, name, package):
        super().__init__(name, package, None)
        self.parent = None  # Interface, or None for IBase
        self.methods = []
        self.nested = {}
        self.size = 8
        self.align = 8

    def descriptor(self):
        return '%s::%s' % (self.package.fqname, self.name)

    def short(self):
        return self.name[1:] if self.name.startswith('I') and len(self.name) > 1 else self.name

    def chain(self):
        """Self first, then each parent outward (IBase not included)."""
        out = [self]
        p = self.parent
        while p is not None:
            out.append(p)
            p = p.parent
        return out

    def all_methods(self):
        """Methods in transaction-code order: the root-most parent's first."""
        out = []
        for iface in reversed(self.chain()):
            out.extend(iface.methods)
        return out

    def hash_hex(self):
        h = self.package.hashes.get(self.name)
        if h is None:
            raise HalError('%s: no hash in current.txt of %s' % (self.descriptor(),
                                                                 self.package.fqname))
        return h


_BASE_INTERFACE = []


def base_interface():
    """The runtime's own base interface, for arguments and results of the type 'interface'."""
    if not _BASE_INTERFACE:
        _BASE_INTERFACE.append(Interface('IBase', Package(IBASE_DESCRIPTOR.split('::')[0], None)))
    return _BASE_INTERFACE[0]


class Package:
    def __init__(self, fqname, directory):
        self.fqname = fqname
        self.name, self.version = fqname.split('@')
        self.directory = directory
        self.types = {}  # top-level declarations of types.hal, by name
        self.type_order = []
        self.interfaces = {}
        self.interface_order = []
        self.imports = []
        self.hashes = {}
        self.hash_order = []  # interface names in the order of current.txt

    def cpp_namespace(self):
        major, minor = self.version.split('.')
        return '::' + '::'.join(self.name.split('.') + ['V%s_%s' % (major, minor)])

    def namespace_parts(self):
        major, minor = self.version.split('.')
        return self.name.split('.') + ['V%s_%s' % (major, minor)]

    def include_dir(self):
        return '%s/%s' % (self.name.replace('.', '/'), self.version)


# ---------------------------------------------------------------------------------------------
# Lexer and parser

TOKEN = re.compile(r'''
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<ver>\d+\.\d+(?![\w.]))
  | (?P<num>0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<str>"(?:[^"\\]|\\.)*")
  | (?P<op>::|<<|>>|[{}()\[\];,<>=@.:|&+\-*/~!^%?])
''', re.S | re.X)


def tokenize(text, path):
    toks = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            line = text.count('\n', 0, pos) + 1
            raise HalError('%s:%d: cannot read %r' % (path, line, text[pos:pos + 10]))
        pos = m.end()
        if m.lastgroup != 'ws':
            line = text.count('\n', 0, m.start()) + 1
            toks.append((m.lastgroup, m.group(m.lastgroup), line))
    toks.append(('eof', '', -1))
    return toks


class FileParser:
    def __init__(self, path):
        self.path = path
        with open(path) as f:
            self.toks = tokenize(f.read(), path)
        self.i = 0

    def peek(self, k=0):
        return self.toks[self.i + k]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def error(self, msg):
        raise HalError('%s:%d: %s' % (self.path, self.peek()[2], msg))

    def accept(self, value):
        if self.peek()[1] == value and self.peek()[0] != 'str':
            self.i += 1
            return True
        return False

    def expect(self, value):
        if not self.accept(value):
            self.error('expected %r, found %r' % (value, self.peek()[1]))

    def ident(self):
        kind, value, _ = self.next()
        if kind != 'id':
            self.i -= 1
            self.error('expected a name, found %r' % value)
        return value

    def skip_annotations(self):
        while self.peek()[1] == '@' and self.peek(1)[0] == 'id':
            self.i += 2
            if self.accept('('):
                depth = 1
                while depth:
                    v = self.next()[1]
                    if v == '(':
                        depth += 1
                    elif v == ')':
                        depth -= 1

    def dotted(self):
        parts = [self.ident()]
        while self.peek()[1] == '.' and self.peek(1)[0] == 'id':
            self.i += 1
            parts.append(self.ident())
        return '.'.join(parts)

    def fq_package(self):
        name = self.dotted()
        self.expect('@')
        kind, ver, _ = self.next()
        if kind != 'ver':
            self.error('expected a version after %s@' % name)
        return '%s@%s' % (name, ver)

    def type_name(self):
        """A possibly qualified name: Name, IFoo.Name, pkg@1.0::Name, pkg@1.0::IFoo.Name, or
        @1.0::Name (another version of this package)."""
        if self.peek()[1] == '@' and self.peek(1)[0] == 'ver':
            self.i += 1
            ver = self.next()[1]
            self.expect('::')
            return ('%s@%s' % (self.package_name, ver), self.dotted())
        name = self.dotted()
        if self.peek()[1] == '@':
            self.i += 1
            kind, ver, _ = self.next()
            if kind != 'ver':
                self.error('expected a version')
            self.expect('::')
            return ('%s@%s' % (name, ver), self.dotted())
        return (None, name)

    def close_angle(self):
        # "vec<vec<T>>" ends with one token for both brackets.
        kind, value, line = self.peek()
        if value == '>>':
            self.toks[self.i] = (kind, '>', line)
            return
        self.expect('>')

    def type_ref(self):
        """Returns an unresolved type: a nested tuple tree."""
        if self.accept('vec'):
            self.expect('<')
            elem = self.type_ref()
            self.close_angle()
            t = ('vec', elem)
        elif self.peek()[1] == 'bitfield' and self.peek(1)[1] == '<':
            self.i += 2
            t = ('bitfield', self.type_ref())
            self.close_angle()
        else:
            pkg, name = self.type_name()
            if pkg is None and name in SCALARS:
                t = ('scalar', name)
            elif pkg is None and name == 'string':
                t = ('string',)
            elif pkg is None and name == 'handle':
                t = ('handle',)
            elif pkg is None and name == 'interface':
                t = ('interface',)
            else:
                t = ('named', pkg, name)
        dims = []
        while self.accept('['):
            dims.append(self.const_expr(']'))
            self.expect(']')
        if dims:
            t = ('array', t, dims)
        return t

    def const_expr(self, *ends):
        parts = []
        depth = 0
        while True:
            kind, v, _ = self.peek()
            if kind == 'eof':
                self.error('unterminated expression')
            if depth == 0 and v in ends:
                break
            if v in '([':
                depth += 1
            if v in ')]':
                depth -= 1
            parts.append(v)
            self.i += 1
        return ' '.join(parts)

    def params(self):
        out = []
        self.expect('(')
        if self.accept(')'):
            return out
        while True:
            t = self.type_ref()
            out.append((t, self.ident()))
            if self.accept(')'):
                return out
            self.expect(',')

    # Declarations --------------------------------------------------------------------------

    def struct_body(self, name):
        fields = []
        nested = []
        self.expect('{')
        while not self.accept('}'):
            self.skip_annotations()
            if self.peek()[1] in ('struct', 'enum') and self.peek(1)[0] == 'id' and \
                    self.peek(2)[1] in ('{', ':'):
                nested.append(self.type_decl())
                continue
            t = self.type_ref()
            fields.append((t, self.ident()))
            self.expect(';')
        self.expect(';')
        return ('struct', name, fields, nested)

    def type_decl(self):
        self.skip_annotations()
        kind = self.ident()
        if kind == 'struct':
            return self.struct_body(self.ident())
        if kind == 'enum':
            name = self.ident()
            self.expect(':')
            base = self.type_ref()
            values = []
            self.expect('{')
            while not self.accept('}'):
                self.skip_annotations()
                vname = self.ident()
                expr = None
                if self.accept('='):
                    expr = self.const_expr(',', '}')
                values.append((vname, expr))
                if not self.accept(','):
                    self.expect('}')
                    break
            self.expect(';')
            return ('enum', name, base, values)
        if kind == 'typedef':
            t = self.type_ref()
            name = self.ident()
            self.expect(';')
            return ('typedef', name, t)
        self.error('unsupported declaration %r' % kind)

    def parse(self):
        self.skip_annotations()
        self.expect('package')
        fq = self.fq_package()
        self.package_name = fq.split('@')[0]
        self.expect(';')
        imports = []
        while self.accept('import'):
            name = self.dotted()
            if self.peek()[1] != '@':
                # A name of this package: visible without importing.
                self.expect(';')
                continue
            self.expect('@')
            kind, ver, _ = self.next()
            if kind != 'ver':
                self.error('expected a version after %s@' % name)
            what = None
            if self.accept('::'):
                what = self.dotted()
            imports.append(('%s@%s' % (name, ver), what))
            self.expect(';')
        decls = []
        iface = None
        while self.peek()[0] != 'eof':
            self.skip_annotations()
            if self.peek()[1] == 'interface':
                self.i += 1
                name = self.ident()
                parent = None
                if self.accept('extends'):
                    parent = self.type_name()
                members = []
                self.expect('{')
                while not self.accept('}'):
                    self.skip_annotations()
                    if self.peek()[1] in ('struct', 'enum', 'typedef') and \
                            self.peek(1)[0] == 'id':
                        members.append(self.type_decl())
                        continue
                    oneway = self.accept('oneway')
                    mname = self.ident()
                    args = self.params()
                    results = []
                    if self.accept('generates'):
                        results = self.params()
                    self.expect(';')
                    members.append(('method', mname, args, results, oneway))
                self.accept(';')
                iface = ('interface', name, parent, members)
            else:
                decls.append(self.type_decl())
        return fq, imports, decls, iface


# ---------------------------------------------------------------------------------------------
# Package loading and name resolution


class Universe:
    """Every package reachable from the search roots, parsed on demand."""

    def __init__(self, roots):
        self.index = {}  # fqname -> directory
        for root in roots:
            for dirpath, dirnames, filenames in os.walk(root):
                dirnames[:] = [d for d in dirnames if not d.startswith('.') and d != 'build']
                for fn in filenames:
                    if fn.endswith('.hal'):
                        fq = read_package_line(os.path.join(dirpath, fn))
                        if fq is not None:
                            self.index.setdefault(fq, dirpath)
        self.packages = {}

    def package(self, fqname, directory=None):
        if fqname in self.packages:
            return self.packages[fqname]
        if directory is None:
            directory = self.index.get(fqname)
            if directory is None:
                raise HalError('package %s not found' % fqname)
        pkg = Package(fqname, directory)
        self.packages[fqname] = pkg
        load_package(self, pkg)
        return pkg


def read_package_line(path):
    with open(path) as f:
        text = f.read(4096)
    m = re.search(r'^\s*package\s+([\w.]+@\d+\.\d+)\s*;', text, re.M)
    return m.group(1) if m else None


def read_hashes(pkg):
    path = os.path.join(pkg.directory, 'current.txt')
    if not os.path.exists(path):
        return
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2 or not re.fullmatch(r'[0-9a-fA-F]{64}', parts[0]):
                raise HalError('%s:%d: expected "<64 hex digits> <fqname>::<interface>"' % (path, n))
            fq, _, iname = parts[1].partition('::')
            if fq == pkg.fqname and iname:
                pkg.hashes[iname] = parts[0].lower()
                pkg.hash_order.append(iname)


def load_package(universe, pkg):
    files = sorted(fn for fn in os.listdir(pkg.directory) if fn.endswith('.hal'))
    parsed = []
    for fn in files:
        fq, imports, decls, iface = FileParser(os.path.join(pkg.directory, fn)).parse()
        if fq != pkg.fqname:
            continue
        if iface is not None and fn != iface[1] + '.hal':
            raise HalError('%s: interface %s must be in %s.hal' % (fn, iface[1], iface[1]))
        parsed.append((fn, imports, decls, iface))
        pkg.imports.extend(imports)
    read_hashes(pkg)

    # Declare every name first, then resolve, so files may refer to each other.
    raw = []
    for fn, imports, decls, iface in parsed:
        if iface is not None:
            it = Interface(iface[1], pkg)
            pkg.interfaces[it.name] = it
            pkg.interface_order.append(it)
            raw.append((it, iface, imports))
            for d in iface[3]:
                if d[0] != 'method':
                    declare(pkg, it, d, raw, imports)
        for d in decls:
            declare(pkg, None, d, raw, imports)

    resolver = Resolver(universe, pkg)
    for obj, d, imports in raw:
        resolver.imports = imports
        if isinstance(obj, Interface):
            if d[2] is not None:
                parent = resolver.lookup(d[2], obj)
                if not isinstance(parent, Interface):
                    raise HalError('%s extends %s, which is no interface' % (obj.name, d[2][1]))
                obj.parent = parent
            for m in d[3]:
                if m[0] == 'method':
                    args = [(resolver.resolve(t, obj), n) for t, n in m[2]]
                    results = [(resolver.resolve(t, obj), n) for t, n in m[3]]
                    if m[4] and results:
                        raise HalError('%s.%s: a oneway method has no results' % (obj.name, m[1]))
                    obj.methods.append(Method(m[1], args, results, m[4], obj))
        elif isinstance(obj, Struct):
            obj.fields = [(resolver.resolve(t, obj), n) for t, n in d[2]]
        elif isinstance(obj, Enum):
            base = resolver.resolve(d[2], obj.outer)
            if isinstance(base, Named) and isinstance(base.decl, Enum):
                # An enum extending another: its values come first.
                obj.parent = base.decl
            elif not isinstance(base, Scalar):
                raise HalError('enum %s: base must be an integer type or enum' % obj.name)
            else:
                obj.base = base
        elif isinstance(obj, tuple) and obj[0] == 'typedef':
            pass

    for it in pkg.interface_order:
        codes = it.all_methods()
        for n, m in enumerate(codes, 1):
            if m.iface is it:
                m.code = n
    for d in all_structs(pkg):
        d.layout()


def declare(pkg, outer, d, raw, imports):
    scope = outer.nested if outer is not None else pkg.types
    if d[0] == 'struct':
        s = Struct(d[1], pkg, outer)
        scope[d[1]] = s
        if outer is None:
            pkg.type_order.append(s)
        raw.append((s, d, imports))
        for n in d[3]:
            declare(pkg, s, n, raw, imports)
    elif d[0] == 'enum':
        e = Enum(d[1], pkg, outer, Scalar('uint32_t'))
        scope[d[1]] = e
        e.values = d[3]
        if outer is None:
            pkg.type_order.append(e)
        raw.append((e, d, imports))
    elif d[0] == 'typedef':
        scope[d[1]] = ('typedef', d[2], outer)


def all_structs(pkg):
    out = []

    def walk(scope):
        for v in scope.values():
            if isinstance(v, Struct):
                out.append(v)
                walk(v.nested)
    walk(pkg.types)
    for it in pkg.interface_order:
        walk(it.nested)
    return out


class Resolver:
    def __init__(self, universe, pkg):
        self.universe = universe
        self.pkg = pkg
        self.imports = []

    def resolve(self, t, scope):
        kind = t[0]
        if kind == 'scalar':
            return Scalar(t[1])
        if kind == 'string':
            return String()
        if kind == 'handle':
            return Handle()
        if kind == 'interface':
            return Named(base_interface())
        if kind == 'vec':
            return Vec(self.resolve(t[1], scope))
        if kind == 'bitfield':
            e = self.resolve(t[1], scope)
            if not (isinstance(e, Named) and isinstance(e.decl, Enum)):
                raise HalError('bitfield of something that is no enum')
            return Scalar(e.decl.root_base().name)
        if kind == 'array':
            dims = []
            for e in t[2]:
                try:
                    dims.append(int(eval(e.replace('/', '//'), {}, {})))
                except Exception:
                    raise HalError('array size %r must be a number' % e)
            elem = self.resolve(t[1], scope)
            if isinstance(elem, Array):
                return Array(elem.elem, dims + elem.dims)
            return Array(elem, dims)
        decl = self.lookup((t[1], t[2]), scope)
        if isinstance(decl, tuple) and decl[0] == 'typedef':
            return self.resolve(decl[1], decl[2])
        return Named(decl)

    def find_in(self, pkg, dotted):
        parts = dotted.split('.')
        if parts[0] == 'types':
            parts = parts[1:]
        first = pkg.types.get(parts[0]) or pkg.interfaces.get(parts[0])
        cur = first
        for p in parts[1:]:
            if cur is None or not hasattr(cur, 'nested'):
                return None
            cur = cur.nested.get(p)
        return cur

    def lookup(self, qname, scope):
        fq, dotted = qname
        if fq is not None:
            found = self.find_in(self.universe.package(fq), dotted)
            if found is None:
                raise HalError('%s@%s not found' % (dotted, fq))
            return found
        # Innermost scope outward, then the package, then imports.
        s = scope
        first = dotted.split('.')[0]
        while s is not None:
            if hasattr(s, 'nested') and first in s.nested:
                found = self.find_in_scope(s, dotted)
                if found is not None:
                    return found
            if isinstance(s, Interface):
                # Nested types of parents are visible in an extending interface.
                p = s.parent
                while p is not None:
                    if first in p.nested:
                        return self.find_in_scope(p, dotted)
                    p = p.parent
            s = s.outer
        found = self.find_in(self.pkg, dotted)
        if found is not None:
            return found
        for pkgname, what in self.imports:
            other = self.universe.package(pkgname)
            if what is None or what == 'types' or what == first:
                found = self.find_in(other, dotted)
                if found is not None:
                    return found
        raise HalError('%s: unknown type %s' % (self.pkg.fqname, dotted))

    @staticmethod
    def find_in_scope(s, dotted):
        cur = s
        for p in dotted.split('.'):
            if cur is None or not hasattr(cur, 'nested'):
                return None
            cur = cur.nested.get(p)
        return cur
