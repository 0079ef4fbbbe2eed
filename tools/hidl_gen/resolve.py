"""Resolve, evaluate and validate passes: syntax trees of a package into its model.

Order matters: every enum's base is known before any type that uses an enum is built (a bitfield
takes its width from it), and constants are evaluated before array sizes are read."""

import os
import re

from consteval import ConstError, evaluate
from cpp import (default_name, interface_files, package_files, proxy_name, stub_name,
                 wrapper_name)
import model as M
from names import MEMBER_NAMES, NAMESPACE_NAMES
from syntax import (ArrayRef, BaseRef, BitfieldRef, EnumDecl, HalError, HandleRef, NamedRef,
                    ScalarRef, StringRef, StructDecl, TypedefDecl, VecRef, parse_file,
                    read_package_line)

# PTRDIFF_MAX of a 32-bit build: no object may be larger.
MAX_SIZE = (1 << 31) - 1


class Universe:
    """Every package below the search roots, loaded on first use."""

    def __init__(self, roots):
        self.index = {}  # fqname -> directory
        for root in roots:
            for dirpath, dirnames, filenames in os.walk(os.path.abspath(root)):
                dirnames[:] = sorted(d for d in dirnames if not d.startswith('.') and d != 'build')
                for fn in sorted(filenames):
                    if fn.endswith('.hal'):
                        fq = read_package_line(os.path.join(dirpath, fn))
                        if fq is not None:
                            self.index.setdefault(fq, dirpath)
        self.packages = {}
        self.loading = []  # packages being loaded, each naming the next

    def package(self, fqname, directory=None, loc=None):
        """The package, loaded on first use; loc is where it is named."""
        at = '%s: ' % loc if loc is not None else ''
        if fqname in self.packages:
            pkg = self.packages[fqname]
            if pkg is None:
                circle = self.loading[self.loading.index(fqname):]
                raise HalError('%spackages %s name each other' % (at, and_list(circle)))
            return pkg
        directory = directory or self.index.get(fqname)
        if directory is None:
            raise HalError('%spackage %s not found' % (at, fqname))
        self.packages[fqname] = None
        self.loading.append(fqname)
        pkg = PackageLoader(self, M.Package(fqname, directory)).load()
        self.loading.pop()
        self.packages[fqname] = pkg
        return pkg

    def base(self):
        return self.package(M.BASE_PACKAGE).interfaces['IBase']


def and_list(names):
    return ' and '.join(names) if len(names) < 3 else '%s and %s' % (', '.join(names[:-1]),
                                                                      names[-1])


def read_hashes(pkg):
    """current.txt: '<64 hex digits> <package>::<interface>' lines, in registration order."""
    path = os.path.join(pkg.directory, 'current.txt')
    if not os.path.exists(path):
        return []
    pkg.files.append(path)
    order = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2 or not re.fullmatch(r'[0-9a-fA-F]{64}', parts[0]):
                raise HalError('%s:%d: expected "<64 hex digits> <package>::<interface>"'
                               % (path, n))
            fq, _, iname = parts[1].partition('::')
            if fq == pkg.fqname and iname:
                pkg.hashes[iname] = parts[0].lower()
                order.append(iname)
    return order


class PackageLoader:
    def __init__(self, universe, pkg):
        self.universe = universe
        self.pkg = pkg
        self.syntax = {}  # decl -> its syntax node
        self.imports = {}  # decl -> imports of its file
        self.busy = set()  # typedefs, enums and records being worked on, for cycles

    def load(self):
        files = self.parse()
        hash_order = read_hashes(self.pkg)
        for f in files:
            self.declare_file(f)
        self.refuse_class_names()
        self.refuse_file_clashes()
        if self.pkg.fqname == M.BASE_PACKAGE:
            self.refuse_base_interfaces()
        for f in files:
            self.check_imports(f)
        decls = list(self.syntax)
        for d in decls:
            if isinstance(d, M.Interface):
                self.interface_parent(d, [])
        for d in decls:
            if isinstance(d, M.Enum):
                self.enum_base(d)
        for d in decls:
            if isinstance(d, M.Enum):
                self.enum_values(d)
        for d in decls:
            if isinstance(d, M.Struct):
                d.fields = [self.field(p, d) for p in self.syntax[d].fields]
                refuse_twice_named('record ' + d.name, [('a field', 'fields', d.fields),
                                                        ('a type', 'types', d.nested.values())])
            elif isinstance(d, M.Typedef):
                self.typedef(d)
            elif isinstance(d, M.Interface):
                self.interface(d)
        if self.pkg.fqname == M.BASE_PACKAGE:
            self.refuse_base_changes()
        for d in decls:
            if isinstance(d, M.Struct):
                self.layout(d)
                self.refuse_holding_itself(d)
        self.refuse_too_large(decls)
        self.order_interfaces(hash_order)
        self.number_methods()
        self.collect_deps()
        return self.pkg

    # Parse and declare ----------------------------------------------------------------------

    def parse(self):
        out = []
        for fn in sorted(os.listdir(self.pkg.directory)):
            if not fn.endswith('.hal'):
                continue
            path = os.path.join(self.pkg.directory, fn)
            f = parse_file(path)
            if f.package != self.pkg.fqname:
                raise HalError('%s: package %s in the folder of %s'
                               % (f.package_loc, f.package, self.pkg.fqname))
            if f.interface is not None and fn != f.interface.name + '.hal':
                raise HalError('%s: interface %s must be in %s.hal'
                               % (f.interface.loc, f.interface.name, f.interface.name))
            if f.interface is None and fn != 'types.hal':
                raise HalError('%s:1: only types.hal may hold no interface' % path)
            self.pkg.files.append(path)
            out.append(f)
        if not out:
            raise HalError('%s: no definition file (.hal) of %s'
                           % (self.pkg.directory, self.pkg.fqname))
        return out

    def declare_file(self, f):
        if f.interface is not None:
            s = f.interface
            it = M.Interface(s.name, self.pkg, None, s.loc)
            self.enter(self.pkg.interfaces, it, s, f.imports)
            for n in s.nested:
                self.declare(n, it, f.imports)
        for d in f.types:
            self.declare(d, None, f.imports)

    def declare(self, node, outer, imports):
        cls = {StructDecl: M.Struct, EnumDecl: M.Enum, TypedefDecl: M.Typedef}[type(node)]
        d = cls(node.name, self.pkg, outer, node.loc)
        if outer is not None and d.name == outer.name:
            # C++ keeps a class's own name for its constructors.
            raise HalError('%s: %s is the name of the %s it is declared in'
                           % (d.loc, d.name, 'interface' if isinstance(outer, M.Interface)
                              else 'record'))
        self.enter(outer.nested if outer is not None else self.pkg.types, d, node, imports)
        if outer is None:
            self.pkg.type_order.append(d)
        for n in getattr(node, 'nested', []):
            self.declare(n, d, imports)

    def enter(self, scope, d, node, imports):
        if d.name in scope or (scope is self.pkg.types and d.name in self.pkg.interfaces) or \
                (scope is self.pkg.interfaces and d.name in self.pkg.types):
            raise HalError('%s: %s is declared twice' % (d.loc, d.name))
        scope[d.name] = d
        self.syntax[d] = node
        self.imports[d] = imports

    def refuse_class_names(self):
        """The generated classes of each interface share the package's scope with its types."""
        classes = {}
        for it in self.pkg.interfaces.values():
            for cls, role in ((proxy_name(it), 'proxy'), (stub_name(it), 'stub'),
                              (wrapper_name(it), 'passthrough wrapper')):
                classes[cls] = 'the %s of %s' % (role, it.name)
        # The test header's default implementations name the interfaces unqualified beside them.
        defaults = {default_name(it): 'the default implementation of %s' % it.name
                    for it in self.pkg.interfaces.values()}
        for d in self.syntax:
            if d.name in classes or (isinstance(d, M.Interface) and d.name in defaults):
                raise HalError('%s: %s is a name the generated code reserves for %s'
                               % (d.loc, d.name, classes.get(d.name) or defaults[d.name]))
            if d.outer is None and d.name in NAMESPACE_NAMES:
                raise HalError('%s: %s is a name the generated code reserves' % (d.loc, d.name))

    def refuse_file_clashes(self):
        """Each generated file of the package comes from one interface, or from the package."""
        sources = {name: 'the package %s' % self.pkg.fqname for name in package_files(self.pkg)}
        for it in self.pkg.interfaces.values():
            for name in interface_files(it).values():
                if name in sources:
                    raise HalError('%s: %s and %s would both generate %s'
                                   % (it.loc, it.name, sources[name], name))
                sources[name] = it.name

    def refuse_base_interfaces(self):
        """Before any interface of the base package looks for the base as its parent."""
        for it in self.pkg.interfaces.values():
            if M.BASE_FIXED.get(it.name, ('',))[0] != 'interface':
                raise HalError('%s: the runtime implements the base package by hand without '
                               'interface %s' % (it.loc, it.name))

    def refuse_base_changes(self):
        """The runtime implements the base package's operations and their record by hand, and
        compiles against what it implements."""
        def members(d):
            syntax = self.syntax[d]
            if isinstance(d, M.Interface):
                return [(m.written(), m.loc) for m in d.methods]
            if isinstance(d, M.Struct):
                return [('%s %s' % (f.type.written(), f.name), f.loc) for f in d.fields]
            base = (M.Named(d.parent) if d.parent is not None else d.base).written()
            return [(': ' + base, d.loc)] + [('%s = %d' % value, v.loc)
                                             for value, v in zip(d.values, syntax.values)]
        kinds = {'interface': M.Interface, 'record': M.Struct, 'enum': M.Enum}
        for name, (kind, fixed) in M.BASE_FIXED.items():
            d = self.find_in(self.pkg, name)
            if not isinstance(d, kinds[kind]):
                at = d.loc if d is not None else self.pkg.directory
                raise HalError('%s: the runtime implements %s of the base package by hand as %s %s'
                               % (at, name, 'an' if kind[0] in 'aeiou' else 'a', kind))
            have = members(d)
            for i, want in enumerate(fixed):
                if i == len(have):
                    raise HalError('%s: the runtime implements %s by hand with "%s" as well'
                                   % (d.loc, name, want))
                if have[i][0] != want:
                    raise HalError('%s: the runtime implements %s by hand with "%s" here, not "%s"'
                                   % (have[i][1], name, want, have[i][0]))
            if len(have) > len(fixed):
                raise HalError('%s: the runtime implements %s by hand without "%s"'
                               % (have[len(fixed)][1], name, have[len(fixed)][0]))

    def check_imports(self, f):
        for imp in f.imports:
            pkg = self.package(imp.package, imp.loc)
            if imp.name is None:
                continue
            if imp.name == 'types':
                found = any(os.path.basename(p) == 'types.hal' for p in pkg.files)
            else:
                found = self.find_in(pkg, imp.name) is not None
            if not found:
                raise HalError('%s: %s has no %s to import' % (imp.loc, imp.package, imp.name))

    # Enums and constants --------------------------------------------------------------------

    def enum_base(self, e):
        base = self.type(self.syntax[e].base, e.outer, self.imports[e])
        if isinstance(base, M.Named) and isinstance(base.decl, M.Enum):
            # An enum extending another: its values come first.
            parent = base.decl
            if parent.package is self.pkg and parent.base is None and parent.parent is None:
                self.guard(e, lambda: self.enum_base(parent))
            e.parent = parent
        elif isinstance(base, M.Scalar) and base.name in M.INTEGERS:
            e.base = base
        else:
            raise HalError('%s: enum %s: base must be an integer type or enum' % (e.loc, e.name))

    def enum_values(self, e):
        """Each value is its expression, or the previous value plus one."""
        if e.values is not None:
            return
        if e.parent is not None:
            self.guard(e, lambda: self.enum_values(e.parent))

        def evaluate_all():
            vals = []
            inherited = e.parent.all_values() if e.parent is not None else []
            prev = inherited[-1][1] if inherited else None
            lo, hi = M.int_range(e.root_base().name)
            names = {name for name, _ in inherited}
            for v in self.syntax[e].values:
                if v.name in names:
                    raise HalError('%s: enum %s has two values named %s' % (v.loc, e.name, v.name))
                names.add(v.name)
                if v.expr is None:
                    n = 0 if prev is None else prev + 1
                else:
                    n = self.constant(v.expr, v.loc, e.outer, self.imports[e],
                                      dict(inherited + vals))
                if not lo <= n <= hi:
                    raise HalError('%s: %s.%s = %d does not fit %s'
                                   % (v.loc, e.name, v.name, n, e.root_base().name))
                vals.append((v.name, n))
                prev = n
            e.values = vals
        self.guard(e, evaluate_all)

    def constant(self, expr, loc, scope, imports, own=None):
        """The value of a constant expression. Bare names are values of the enum being
        declared (own); other enums' values are written Enum:VALUE."""
        def lookup(ref):
            if ref.scope is None:
                if own is None:
                    raise HalError('%s: %s names no constant (write Enum:VALUE)' % (loc, ref.name))
                if ref.name not in own:
                    raise HalError('%s: %s is no earlier value of this enum' % (loc, ref.name))
                return own[ref.name]
            other = self.lookup(NamedRef(None, ref.scope, loc), scope, imports)
            if not isinstance(other, M.Enum):
                raise HalError('%s: %s is no enum' % (loc, ref.scope))
            if other.package is self.pkg:
                self.enum_values(other)
            values = dict(other.all_values())
            if ref.name not in values:
                raise HalError('%s: %s has no value %s' % (loc, ref.scope, ref.name))
            return values[ref.name]
        try:
            return evaluate(expr, lookup)
        except ConstError as e:
            raise HalError('%s: %s' % (loc, e))

    def guard(self, d, work):
        if d in self.busy:
            raise HalError('%s: %s depends on itself' % (d.loc, d.name))
        self.busy.add(d)
        try:
            return work()
        finally:
            self.busy.discard(d)

    # Types ----------------------------------------------------------------------------------

    def type(self, ref, scope, imports):
        if isinstance(ref, ScalarRef):
            return M.Scalar(ref.name)
        if isinstance(ref, StringRef):
            return M.String()
        if isinstance(ref, HandleRef):
            return M.Handle()
        if isinstance(ref, BaseRef):
            return M.Named(self.universe.base())
        if isinstance(ref, VecRef):
            elem = self.type(ref.elem, scope, imports)
            if elem.interface() is not None:
                # Each element would have to cross as a binder of its own.
                raise HalError('%s: vectors of interfaces (%s) are not supported'
                               % (ref.loc, elem.interface().name))
            return M.Vec(elem)
        if isinstance(ref, BitfieldRef):
            e = self.type(ref.enum, scope, imports)
            if not (isinstance(e, M.Named) and isinstance(e.decl, M.Enum)):
                raise HalError('%s: bitfield of something that is no enum' % ref.loc)
            return M.Scalar(e.decl.root_base().name)
        if isinstance(ref, ArrayRef):
            dims = []
            for expr in ref.dims:
                n = self.constant(expr, ref.loc, scope, imports)
                if n <= 0:
                    raise HalError('%s: array size %d is not positive' % (ref.loc, n))
                dims.append(n)
            elem = self.type(ref.elem, scope, imports)
            if elem.interface() is not None:
                raise HalError('%s: arrays of interfaces (%s) are not supported'
                               % (ref.loc, elem.interface().name))
            if isinstance(elem, M.Array):
                return M.Array(elem.elem, dims + elem.dims)
            return M.Array(elem, dims)
        if (ref.package is None and ref.name == M.DEATH_RECIPIENT_NAME and
                self.pkg.fqname == M.BASE_PACKAGE):
            return M.DEATH_RECIPIENT
        d = self.lookup(ref, scope, imports)
        if isinstance(d, M.Typedef):
            return self.typedef(d)
        return M.Named(d)

    def typedef(self, d):
        if d.type is None:
            d.type = self.guard(d, lambda: self.type(self.syntax[d].type, d.outer,
                                                     self.imports[d]))
        return d.type

    def field(self, p, scope):
        return M.Field(self.type(p.type, scope, self.imports.get(scope, [])), p.name, p.loc)

    def interface_parent(self, it, path):
        """Sets the parent of it, after the parents of its parents in this package (path: those
        that wait for it), so that no chain runs in a circle."""
        if it.parent is not None or it.is_base():
            return
        if it in path:
            circle = [i.name for i in path[path.index(it):]]
            raise HalError('%s: %s' % (it.loc, '%s extends itself' % it.name if len(circle) == 1
                                       else '%s extend each other' % and_list(circle)))
        s = self.syntax[it]
        if s.parent is None:
            it.parent = self.universe.base()
            return
        parent = self.lookup(s.parent, it, self.imports[it])
        if not isinstance(parent, M.Interface):
            raise HalError('%s: %s extends %s, which is no interface'
                           % (s.loc, it.name, s.parent.name))
        if parent.package is self.pkg:
            self.interface_parent(parent, path + [it])
        it.parent = parent

    def interface(self, it):
        s = self.syntax[it]
        names = {m.name for i in it.chain()[1:] for m in i.methods}
        own = {m.name for m in s.methods}
        # Each method with callback results gives the interface class a type <method>_cb.
        for name, loc in [(m.name, m.loc) for m in s.methods] + \
                [(d.name, d.loc) for d in it.nested.values()]:
            if name in MEMBER_NAMES or (name.endswith('_cb') and name[:-3] in own):
                raise HalError('%s: %s is a name the generated code reserves' % (loc, name))
        # The proxy and the wrapper declare every method of the chain again: a method named as
        # the class that declares it would be taken for a constructor.
        for name, loc in [(m.name, m.loc) for m in s.methods] + \
                [(m.name, s.loc) for i in it.chain()[1:] for m in i.methods]:
            if name == it.name:
                raise HalError('%s: %s is the name of the interface it is declared in'
                               % (loc, name))
            for cls, role in ((proxy_name(it), 'proxy'), (wrapper_name(it), 'passthrough wrapper')):
                if name == cls:
                    raise HalError('%s: %s is a name the generated code reserves for the %s of %s'
                                   % (loc, name, role, it.name))
        for d in it.nested.values():
            if d.name in own or d.name in names:
                raise HalError('%s: %s is declared twice' % (d.loc, d.name))
        for m in s.methods:
            if m.name in names:
                raise HalError('%s: method %s is declared twice' % (m.loc, m.name))
            names.add(m.name)
            args = [self.field(p, it) for p in m.args]
            results = [self.field(p, it) for p in m.results]
            refuse_twice_named('method ' + m.name, [('an argument', 'arguments', args),
                                                    ('a result', 'results', results)])
            local = any(f.type is M.DEATH_RECIPIENT for f in args)
            it.methods.append(M.Method(m.name, args, results, m.oneway, it, m.loc, local=local))

    # Lookup ---------------------------------------------------------------------------------

    def lookup(self, ref, scope, imports):
        if ref.package is not None:
            found = self.find_in(self.package(ref.package, ref.loc), ref.name)
            if found is None:
                raise HalError('%s: %s not found in %s' % (ref.loc, ref.name, ref.package))
            return found
        first = ref.name.split('.')[0]
        # Innermost scope outward (an interface sees its parents' nested types), then the
        # package, then the imports.
        s = scope
        while s is not None:
            for owner in ([s] + s.ancestors() if isinstance(s, M.Interface) else [s]):
                if first in getattr(owner, 'nested', {}):
                    found = self.find_below(owner, ref.name)
                    if found is not None:
                        return found
            s = s.outer
        found = self.find_in(self.pkg, ref.name)
        if found is not None:
            return found
        for imp in imports:
            if imp.name is None or imp.name == 'types' or imp.name == first:
                found = self.find_in(self.package(imp.package, imp.loc), ref.name)
                if found is not None:
                    return found
        raise HalError('%s: unknown type %s' % (ref.loc, ref.name))

    def package(self, fqname, loc):
        return self.pkg if fqname == self.pkg.fqname else self.universe.package(fqname, loc=loc)

    @staticmethod
    def find_in(pkg, dotted):
        parts = dotted.split('.')
        if parts[0] == 'types':
            parts = parts[1:]
        cur = pkg.types.get(parts[0]) or pkg.interfaces.get(parts[0])
        for p in parts[1:]:
            cur = getattr(cur, 'nested', {}).get(p)
        return cur

    @staticmethod
    def find_below(s, dotted):
        cur = s
        for p in dotted.split('.'):
            cur = getattr(cur, 'nested', {}).get(p)
        return cur

    # Validate and lay out -------------------------------------------------------------------

    def layout(self, s):
        if s.size:
            return

        def work():
            offset, align = 0, 1
            for f in s.fields:
                t = f.type
                while isinstance(t, M.Array):
                    t = t.elem
                if isinstance(t, M.Named) and isinstance(t.decl, M.Struct):
                    # Held by value: its size first. Vector elements lie elsewhere.
                    self.layout(t.decl)
                if f.type.interface() is not None:
                    raise HalError('%s: interface fields in records are not supported' % f.loc)
                a = f.type.align
                offset = (offset + a - 1) // a * a
                f.offset = offset
                offset += f.type.size
                align = max(align, a)
            s.align = align
            s.size = max((offset + align - 1) // align * align, 1)
        if s.package is self.pkg:
            self.guard(s, work)

    def refuse_too_large(self, decls):
        """Every layout is the same in 32-bit builds, where no value may pass MAX_SIZE bytes."""
        def check(size, what, loc):
            if size > MAX_SIZE:
                raise HalError('%s: %s takes %d bytes, more than a 32-bit build can hold'
                               % (loc, what, size))
        def check_arrays(fields):
            # A record is checked where it is declared.
            for f in fields:
                for t in f.type.walk():
                    if isinstance(t, M.Array):
                        check(t.size, f.name, f.loc)
        for d in decls:
            if isinstance(d, M.Struct):
                check_arrays(d.fields)
                check(d.size, 'record ' + d.name, d.loc)
            elif isinstance(d, M.Interface):
                check_arrays([f for m in d.methods for f in m.args + m.results])

    def refuse_holding_itself(self, s):
        """A record that holds itself by value is refused by its layout; one that holds itself in
        a vector would have no C++ comparison and no end to its marshalling code."""
        seen = set()

        def reaches(t):
            for u in t.walk():
                if isinstance(u, M.Named) and isinstance(u.decl, M.Struct) and u.decl not in seen:
                    if u.decl is s:
                        return True
                    seen.add(u.decl)
                    if any(reaches(f.type) for f in u.decl.fields):
                        return True
            return False
        if s.package is self.pkg and any(reaches(f.type) for f in s.fields):
            raise HalError('%s: record %s holds itself, which is not supported' % (s.loc, s.name))

    def order_interfaces(self, hash_order):
        """current.txt's order is the load-time registration order."""
        missing = [n for n in self.pkg.interfaces if n not in hash_order]
        if missing:
            it = self.pkg.interfaces[missing[0]]
            raise HalError('%s: no hash for %s in current.txt of %s'
                           % (it.loc, it.name, self.pkg.fqname))
        self.pkg.interface_order = [self.pkg.interfaces[n] for n in hash_order
                                    if n in self.pkg.interfaces]

    def number_methods(self):
        for it in self.pkg.interface_order:
            if it.is_base():
                for n, m in enumerate(it.transacted()):
                    m.code = M.BASE_FIRST_CODE + n
                continue
            first = len(it.all_methods()) - len(it.methods) + 1
            for n, m in enumerate(it.methods):
                m.code = first + n

    def collect_deps(self):
        deps = []

        def add(d):
            if d.package is not self.pkg and d.package not in deps:
                deps.append(d.package)
        for s in self.pkg.structs():
            for f in s.fields:
                for u in f.type.walk():
                    if isinstance(u, M.Named):
                        add(u.decl)
        for it in self.pkg.interface_order:
            if it.parent is not None:
                add(it.parent)
            for m in it.methods:
                for u in m.types():
                    if isinstance(u, M.Named):
                        add(u.decl)
        self.pkg.deps = deps


def refuse_twice_named(owner, groups):
    """Refuses two members of owner with one name. groups: for each kind of member, one of them
    with its article, the plural, and the members."""
    seen = {}
    for one, many, items in groups:
        for f in items:
            if f.name in seen:
                other_one, other_many = seen[f.name]
                what = 'two ' + many if other_many == many else '%s and %s' % (other_one, one)
                raise HalError('%s: %s has %s named %s' % (f.loc, owner, what, f.name))
            seen[f.name] = (one, many)
