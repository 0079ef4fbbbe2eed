"""The resolved model the emitters read: types with their wire sizes, declarations, packages."""

from dataclasses import dataclass, field
from typing import Dict, List, Optional

from syntax import HalError, Loc

# name: (size in bytes, signed)
SCALARS = {
    'bool': (1, False), 'int8_t': (1, True), 'uint8_t': (1, False),
    'int16_t': (2, True), 'uint16_t': (2, False), 'int32_t': (4, True),
    'uint32_t': (4, False), 'int64_t': (8, True), 'uint64_t': (8, False),
    'float': (4, True), 'double': (8, True),
}
INTEGERS = [n for n in SCALARS if n.endswith('_t')]

BASE_PACKAGE = 'android.hidl.base@1.0'
BASE_DESCRIPTOR = BASE_PACKAGE + '::IBase'
# The base interface's operations use codes of their own range, clear of every interface's.
BASE_FIRST_CODE = 0x0f000001
# What the runtime implements by hand of the base package, as a definition writes it: the
# declaration's kind and its members in order (an enum's base first).
BASE_FIXED = {
    'IBase': ('interface', (
        'interfaceChain() generates (vec<string> descriptors)',
        'debug(handle fd, vec<string> options)',
        'interfaceDescriptor() generates (string descriptor)',
        'getHashChain() generates (vec<uint8_t[32]> hashchain)',
        'oneway setHALInstrumentation()',
        'linkToDeath(death_recipient recipient, uint64_t cookie) generates (bool success)',
        'ping()',
        'getDebugInfo() generates (DebugInfo info)',
        'oneway notifySyspropsChanged()',
        'unlinkToDeath(death_recipient recipient) generates (bool success)')),
    'DebugInfo': ('record', ('int32_t pid', 'uint64_t ptr', 'DebugInfo.Architecture arch')),
    'DebugInfo.Architecture': ('enum', (': int32_t', 'UNKNOWN = 0', 'IS_64BIT = 1',
                                        'IS_32BIT = 2')),
}


def int_range(scalar):
    size, signed = SCALARS[scalar]
    bits = size * 8
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


# Types ----------------------------------------------------------------------------------------


class Type:
    """What a value of the type needs on the wire and in C++."""
    size: int
    align: int

    def cpp(self):
        raise NotImplementedError

    def written(self):
        """The type as the base package's definition writes it (names of other packages
        qualified)."""
        raise NotImplementedError

    def needs_embedded(self):
        """Whether the value carries buffers or handles beyond its own bytes."""
        return False

    def by_value(self):
        """Passed by value (scalars, enums) rather than by const reference."""
        return False

    def interface(self):
        """The interface this type names, or None."""
        return None

    def children(self):
        return []

    def walk(self):
        yield self
        for c in self.children():
            yield from c.walk()


@dataclass(eq=False)
class Scalar(Type):
    name: str

    @property
    def size(self):
        return SCALARS[self.name][0]

    align = size

    def cpp(self):
        return self.name

    def written(self):
        return self.name

    def by_value(self):
        return True


class String(Type):
    size, align = 16, 8

    def cpp(self):
        return '::android::hardware::hidl_string'

    def written(self):
        return 'string'

    def needs_embedded(self):
        return True


class Handle(Type):
    size, align = 16, 8

    def cpp(self):
        return '::android::hardware::hidl_handle'

    def written(self):
        return 'handle'

    def needs_embedded(self):
        return True


@dataclass(eq=False)
class Vec(Type):
    elem: Type
    size, align = 16, 8

    def cpp(self):
        return '::android::hardware::hidl_vec<%s>' % self.elem.cpp()

    def written(self):
        return 'vec<%s>' % self.elem.written()

    def needs_embedded(self):
        return True

    def children(self):
        return [self.elem]


@dataclass(eq=False)
class Array(Type):
    elem: Type
    dims: List[int]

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

    def written(self):
        return self.elem.written() + ''.join('[%d]' % d for d in self.dims)

    def needs_embedded(self):
        return self.elem.needs_embedded()

    def children(self):
        return [self.elem]


@dataclass(eq=False)
class Named(Type):
    """A use of a declared record, enum or interface."""
    decl: 'Decl'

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

    def written(self):
        d = self.decl
        name = d.scoped_name().replace('::', '.')
        return name if d.package.fqname == BASE_PACKAGE else '%s::%s' % (d.package.fqname, name)

    def needs_embedded(self):
        return isinstance(self.decl, Struct) and self.decl.needs_embedded()

    def by_value(self):
        return isinstance(self.decl, Enum)

    def interface(self):
        return self.decl if isinstance(self.decl, Interface) else None


@dataclass(eq=False)
class Opaque(Type):
    """A runtime type that only the base package's definition names (a death recipient)."""
    text: str
    name: str

    def cpp(self):
        return self.text

    def written(self):
        return self.name


# The base interface's death links take one; it never crosses the wire, nor do they.
DEATH_RECIPIENT_NAME = 'death_recipient'
DEATH_RECIPIENT = Opaque('::android::sp<::android::hardware::hidl_death_recipient>',
                         DEATH_RECIPIENT_NAME)


# Declarations ---------------------------------------------------------------------------------


@dataclass(eq=False)
class Decl:
    name: str
    package: 'Package'
    outer: Optional['Decl']  # enclosing interface or record, None at package level
    loc: Loc

    def scoped_name(self):
        return (self.outer.scoped_name() + '::' if self.outer else '') + self.name

    def cpp_name(self):
        return '%s::%s' % (self.package.cpp_namespace(), self.scoped_name())

    def owner_interface(self):
        """The interface this declaration is (or lies in), or None for package-level types."""
        d = self
        while d is not None and not isinstance(d, Interface):
            d = d.outer
        return d


@dataclass(eq=False)
class Field:
    type: Type
    name: str
    loc: Loc
    offset: int = -1


@dataclass(eq=False)
class Struct(Decl):
    fields: List[Field] = field(default_factory=list)
    nested: Dict[str, Decl] = field(default_factory=dict)
    size: int = 0
    align: int = 1

    def needs_embedded(self):
        return any(f.type.needs_embedded() for f in self.fields)


@dataclass(eq=False)
class Enum(Decl):
    base: Optional[Scalar] = None  # None while the enum extends another
    parent: Optional['Enum'] = None
    values: Optional[List[tuple]] = None  # (name, int) of this enum alone, once evaluated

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


@dataclass(eq=False)
class Typedef(Decl):
    type: Optional[Type] = None


@dataclass(eq=False)
class Method:
    name: str
    args: List[Field]
    results: List[Field]
    oneway: bool
    iface: 'Interface'
    loc: Loc
    code: int = 0
    local: bool = False  # never crosses the wire (the base's death links)

    def shape(self):
        """oneway, void (no results), direct (one scalar result) or callback."""
        if self.oneway:
            return 'oneway'
        if not self.results:
            return 'void'
        if len(self.results) == 1 and self.results[0].type.by_value():
            return 'direct'
        return 'callback'

    def types(self):
        for f in self.args + self.results:
            yield from f.type.walk()

    def written(self):
        def params(fields):
            return ', '.join('%s %s' % (f.type.written(), f.name) for f in fields)
        text = '%s%s(%s)' % ('oneway ' if self.oneway else '', self.name, params(self.args))
        return text + (' generates (%s)' % params(self.results) if self.results else '')


@dataclass(eq=False)
class Interface(Decl):
    parent: Optional['Interface'] = None  # None only for the base interface itself
    methods: List[Method] = field(default_factory=list)
    nested: Dict[str, Decl] = field(default_factory=dict)
    size, align = 8, 8

    def descriptor(self):
        return '%s::%s' % (self.package.fqname, self.name)

    def short(self):
        return self.name[1:] if self.name.startswith('I') and len(self.name) > 1 else self.name

    def is_base(self):
        return self.descriptor() == BASE_DESCRIPTOR

    def chain(self):
        """Self first, then each parent outward, the base interface last."""
        out = [self]
        while out[-1].parent is not None:
            out.append(out[-1].parent)
        return out

    def ancestors(self):
        """The chain without self and without the base interface."""
        return [i for i in self.chain()[1:] if not i.is_base()]

    def transacted(self):
        """Its own methods that cross the wire, in code order."""
        return [m for m in self.methods if not m.local]

    def all_methods(self):
        """This interface's transacted methods and its parents', in code order (the base's
        own operations excluded)."""
        out = []
        for iface in reversed([self] + self.ancestors()):
            out.extend(iface.transacted())
        return out

    def hash_hex(self):
        h = self.package.hashes.get(self.name)
        if h is None:
            raise HalError('%s: no hash for %s in current.txt of %s'
                           % (self.loc, self.name, self.package.fqname))
        return h


@dataclass(eq=False)
class Package:
    fqname: str
    directory: str
    types: Dict[str, Decl] = field(default_factory=dict)  # package-level, by name
    type_order: List[Decl] = field(default_factory=list)
    interfaces: Dict[str, Interface] = field(default_factory=dict)
    interface_order: List[Interface] = field(default_factory=list)  # current.txt's order
    hashes: Dict[str, str] = field(default_factory=dict)
    files: List[str] = field(default_factory=list)  # definition files read, with current.txt
    deps: List['Package'] = field(default_factory=list)  # packages whose names it uses

    @property
    def name(self):
        return self.fqname.split('@')[0]

    @property
    def version(self):
        return self.fqname.split('@')[1]

    def namespace_parts(self):
        major, minor = self.version.split('.')
        return self.name.split('.') + ['V%s_%s' % (major, minor)]

    def cpp_namespace(self):
        return '::' + '::'.join(self.namespace_parts())

    def include_dir(self):
        return '%s/%s' % (self.name.replace('.', '/'), self.version)

    def structs(self):
        """Every record of the package, nested ones included."""
        out = []

        def walk(scope):
            for d in scope.values():
                if isinstance(d, Struct):
                    out.append(d)
                if isinstance(d, (Struct, Interface)):
                    walk(d.nested)
        walk(self.types)
        walk(self.interfaces)
        return out
