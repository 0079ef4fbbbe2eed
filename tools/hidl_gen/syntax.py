"""Parse pass: one definition file (.hal) into a syntax tree of named records.

Nothing is looked up here: names stay as written, with the file and line they stand on, for the
resolve pass."""

import re
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import List, NamedTuple, Optional, Union

from consteval import Expr, ExprParser
from names import IN_CLASS, IN_NAMESPACE, why_hides_c_type, why_reserved

SCALAR_NAMES = ('bool', 'int8_t', 'uint8_t', 'int16_t', 'uint16_t', 'int32_t', 'uint32_t',
                'int64_t', 'uint64_t', 'float', 'double')
# Forms of the definition language that no package here needs, refused by name.
UNSUPPORTED_DECLS = ('union', 'safe_union')
UNSUPPORTED_TYPES = ('memory',)
# Types, records and expressions nest at most this deep: far beyond any package, well within
# what the passes after this one walk.
MAX_NESTING = 32


class HalError(Exception):
    pass


@dataclass(frozen=True)
class Loc:
    path: str
    line: int

    def __str__(self):
        return '%s:%d' % (self.path, self.line)


# Type references as written -------------------------------------------------------------------


@dataclass
class ScalarRef:
    name: str
    loc: Loc


@dataclass
class StringRef:
    loc: Loc


@dataclass
class HandleRef:
    loc: Loc


@dataclass
class BaseRef:
    """'interface': any interface, passed as the base interface."""
    loc: Loc


@dataclass
class VecRef:
    elem: 'TypeRef'
    loc: Loc


@dataclass
class BitfieldRef:
    enum: 'TypeRef'
    loc: Loc


@dataclass
class NamedRef:
    package: Optional[str]  # 'a.b@1.0' when qualified, else None
    name: str  # dotted: Name, IFoo.Name, types.Name
    loc: Loc


@dataclass
class ArrayRef:
    elem: 'TypeRef'
    dims: List[Expr]  # outermost first
    loc: Loc


TypeRef = Union[ScalarRef, StringRef, HandleRef, BaseRef, VecRef, BitfieldRef, NamedRef, ArrayRef]


# Declarations as written ----------------------------------------------------------------------


@dataclass
class Param:
    type: TypeRef
    name: str
    loc: Loc


@dataclass
class StructDecl:
    name: str
    fields: List[Param]
    nested: List['TypeDecl']
    loc: Loc


@dataclass
class EnumValue:
    name: str
    expr: Optional[Expr]  # None: the previous value plus one
    loc: Loc


@dataclass
class EnumDecl:
    name: str
    base: TypeRef
    values: List[EnumValue]
    loc: Loc


@dataclass
class TypedefDecl:
    name: str
    type: TypeRef
    loc: Loc


TypeDecl = Union[StructDecl, EnumDecl, TypedefDecl]


@dataclass
class MethodDecl:
    name: str
    args: List[Param]
    results: List[Param]
    oneway: bool
    loc: Loc


@dataclass
class InterfaceDecl:
    name: str
    parent: Optional[NamedRef]
    methods: List[MethodDecl]
    nested: List[TypeDecl]
    loc: Loc


@dataclass
class Import:
    package: str  # 'a.b@1.0'
    name: Optional[str]  # an interface or 'types', or None for the whole package
    loc: Loc


@dataclass
class HalFile:
    path: str
    package: str
    package_loc: Loc
    imports: List[Import] = field(default_factory=list)
    types: List[TypeDecl] = field(default_factory=list)
    interface: Optional[InterfaceDecl] = None


# Lexer ----------------------------------------------------------------------------------------

TOKEN = re.compile(r'''
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<ver>\d+\.\d+(?![\w.]))
  | (?P<num>0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<str>"(?:[^"\\]|\\.)*")
  | (?P<op>::|<<|>>|==|!=|<=|>=|&&|\|\||[{}()\[\];,<>=@.:|&+\-*/~!^%?])
''', re.S | re.X)


class Token(NamedTuple):
    kind: str
    value: str
    line: int


def tokenize(text, path):
    toks = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or (m.lastgroup == 'op' and text.startswith('/*', pos)):
            line = text.count('\n', 0, pos) + 1
            if text.startswith('/*', pos):
                what = 'unterminated comment'
            elif text[pos] == '"':
                what = 'unterminated string'
            elif '\udc80' <= text[pos] <= '\udcff':
                # A byte that is no UTF-8, kept by the file's reader.
                what = 'byte 0x%02x is no UTF-8 text' % (ord(text[pos]) - 0xdc00)
            else:
                what = 'cannot read %r' % text[pos:pos + 10]
            raise HalError('%s:%d: %s' % (path, line, what))
        pos = m.end()
        if m.lastgroup != 'ws':
            line = text.count('\n', 0, m.start()) + 1
            toks.append(Token(m.lastgroup, m.group(m.lastgroup), line))
    last = toks[-1].line if toks else 1
    toks.append(Token('eof', '', last))
    return toks


# Parser ---------------------------------------------------------------------------------------


class Parser:
    def __init__(self, path, text):
        self.path = path
        self.toks = tokenize(text, path)
        self.i = 0
        self.depth = 0
        self.package_name = None
        self.package_fq = None

    # Token cursor (also used by the expression parser).

    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def next(self):
        t = self.peek()
        self.i += 1
        return t

    def loc(self):
        return Loc(self.path, self.peek().line)

    def error(self, msg):
        raise HalError('%s: %s' % (self.loc(), msg))

    def found(self):
        t = self.peek()
        return 'the end of the file' if t.kind == 'eof' else repr(t.value)

    @contextmanager
    def deeper(self):
        """Around the parse of something nested in what is being parsed."""
        if self.depth == MAX_NESTING:
            self.error('nested more than %d deep' % MAX_NESTING)
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1

    def accept(self, value):
        if self.peek().value == value and self.peek().kind not in ('str', 'eof'):
            self.i += 1
            return True
        return False

    def expect(self, value):
        if not self.accept(value):
            self.error('expected %r, found %s' % (value, self.found()))

    def ident(self):
        if self.peek().kind != 'id':
            self.error('expected a name, found %s' % self.found())
        return self.next().value

    def new_name(self, called=False, where=None):
        """A name being declared: one the generated C++ can carry (called: followed there by a
        parenthesis; where: IN_NAMESPACE or IN_CLASS, where the generated code names C types)."""
        loc = self.loc()
        name = self.ident()
        self.refuse_reserved(name, loc, called, where=where)
        return name

    @staticmethod
    def refuse_reserved(name, loc, called=False, file_scope=False, where=None):
        why = why_reserved(name, called, file_scope)
        if why is None and where is not None:
            why = why_hides_c_type(name, where)
        if why is not None:
            raise HalError('%s: %s' % (loc, why))

    def dotted(self):
        parts = [self.ident()]
        while self.peek().value == '.' and self.peek(1).kind == 'id':
            self.i += 1
            parts.append(self.ident())
        return '.'.join(parts)

    def version(self, after):
        if self.peek().kind != 'ver':
            self.error('expected a version after %s@' % after)
        return self.next().value

    def skip_annotations(self):
        # Annotations carry nothing the generated code uses.
        while self.peek().value == '@' and self.peek(1).kind == 'id':
            self.i += 2
            if self.accept('('):
                depth = 1
                while depth:
                    v = self.next()
                    if v.kind == 'eof':
                        self.error('unterminated annotation')
                    depth += {'(': 1, ')': -1}.get(v.value, 0)

    # Names and types.

    def qualified_name(self):
        """Name, IFoo.Name, pkg@1.0::Name, or @1.0::Name (another version of this package)."""
        loc = self.loc()
        if self.accept('@'):
            ver = self.version('')
            self.expect('::')
            return NamedRef('%s@%s' % (self.package_name, ver), self.dotted(), loc)
        name = self.dotted()
        if self.accept('@'):
            ver = self.version(name)
            self.expect('::')
            return NamedRef('%s@%s' % (name, ver), self.dotted(), loc)
        return NamedRef(None, name, loc)

    def close_angle(self):
        # "vec<vec<T>>" ends with one token for both brackets.
        t = self.peek()
        if t.value == '>>':
            self.toks[self.i] = Token(t.kind, '>', t.line)
            return
        self.expect('>')

    def type_ref(self):
        loc = self.loc()
        if self.peek().value in ('vec', 'bitfield') and self.peek(1).value == '<':
            kind = self.next().value
            self.next()
            with self.deeper():
                inner = self.type_ref()
            self.close_angle()
            t = VecRef(inner, loc) if kind == 'vec' else BitfieldRef(inner, loc)
        else:
            ref = self.qualified_name()
            if ref.package is None and ref.name in SCALAR_NAMES:
                t = ScalarRef(ref.name, loc)
            elif ref.package is None and ref.name == 'string':
                t = StringRef(loc)
            elif ref.package is None and ref.name == 'handle':
                t = HandleRef(loc)
            elif ref.package is None and ref.name == 'interface':
                t = BaseRef(loc)
            elif ref.package is None and ref.name in UNSUPPORTED_TYPES:
                raise HalError('%s: %s is not supported' % (loc, ref.name))
            else:
                t = ref
        dims = []
        while self.accept('['):
            dims.append(ExprParser(self).parse())
            self.expect(']')
        return ArrayRef(t, dims, loc) if dims else t

    def params(self, where=None):
        out = []
        self.expect('(')
        if self.accept(')'):
            return out
        while True:
            loc = self.loc()
            t = self.type_ref()
            out.append(Param(t, self.new_name(where=where), loc))
            if self.accept(')'):
                return out
            self.expect(',')

    # Declarations.

    def starts_type_decl(self):
        return (self.peek().value in ('struct', 'enum', 'typedef') + UNSUPPORTED_DECLS and
                self.peek(1).kind == 'id')

    def type_decl(self, where):
        """where: IN_NAMESPACE for a declaration of the package, else IN_CLASS."""
        self.skip_annotations()
        loc = self.loc()
        kind = self.ident()
        if kind == 'struct':
            return self.struct_body(self.new_name(where=where), loc)
        if kind == 'enum':
            return self.enum_body(self.new_name(where=where), loc)
        if kind == 'typedef':
            t = self.type_ref()
            name = self.new_name()
            self.expect(';')
            return TypedefDecl(name, t, loc)
        if kind in UNSUPPORTED_DECLS:
            raise HalError('%s: %s is not supported' % (loc, kind))
        self.i -= 1
        self.error('unsupported declaration %r' % kind)

    def struct_body(self, name, loc):
        fields, nested = [], []
        self.expect('{')
        while not self.accept('}'):
            self.skip_annotations()
            if self.starts_type_decl():
                with self.deeper():
                    nested.append(self.type_decl(IN_CLASS))
                continue
            floc = self.loc()
            t = self.type_ref()
            fields.append(Param(t, self.new_name(where=IN_CLASS), floc))
            self.expect(';')
        self.expect(';')
        return StructDecl(name, fields, nested, loc)

    def enum_body(self, name, loc):
        self.expect(':')
        base = self.type_ref()
        values = []
        self.expect('{')
        while not self.accept('}'):
            self.skip_annotations()
            vloc = self.loc()
            vname = self.new_name()
            expr = ExprParser(self).parse() if self.accept('=') else None
            values.append(EnumValue(vname, expr, vloc))
            if not self.accept(','):
                self.expect('}')
                break
        self.expect(';')
        return EnumDecl(name, base, values, loc)

    def method(self):
        loc = self.loc()
        oneway = self.accept('oneway')
        name = self.new_name(called=True, where=IN_CLASS)
        args = self.params()
        # The callback's type names the results beside their types.
        results = self.params(IN_CLASS) if self.accept('generates') else []
        self.expect(';')
        if oneway and results:
            raise HalError('%s: oneway method %s has results' % (loc, name))
        return MethodDecl(name, args, results, oneway, loc)

    def interface(self):
        loc = self.loc()
        self.expect('interface')
        # Named again by its destructor.
        name = self.new_name(called=True, where=IN_NAMESPACE)
        parent = self.qualified_name() if self.accept('extends') else None
        methods, nested = [], []
        self.expect('{')
        while not self.accept('}'):
            self.skip_annotations()
            if self.starts_type_decl():
                nested.append(self.type_decl(IN_CLASS))
            else:
                methods.append(self.method())
        self.accept(';')
        return InterfaceDecl(name, parent, methods, nested, loc)

    def import_(self):
        loc = self.loc()
        if self.accept('@'):
            # Another version of this package: "import @1.0::IFoo;".
            ver = self.version('')
            self.expect('::')
            imp = Import('%s@%s' % (self.package_name, ver), self.dotted(), loc)
        else:
            name = self.dotted()
            if not self.accept('@'):
                # A name of this package: visible without importing, but it must exist.
                self.expect(';')
                return Import(self.package_fq, name, loc)
            ver = self.version(name)
            what = self.dotted() if self.accept('::') else None
            imp = Import('%s@%s' % (name, ver), what, loc)
        self.expect(';')
        return imp

    def parse(self):
        self.skip_annotations()
        loc = self.loc()
        self.expect('package')
        name = self.dotted()
        for i, part in enumerate(name.split('.')):
            self.refuse_reserved(part, loc, file_scope=i == 0, where=IN_NAMESPACE)
        self.expect('@')
        self.package_name = name
        self.package_fq = '%s@%s' % (name, self.version(name))
        out = HalFile(self.path, self.package_fq, loc)
        self.expect(';')
        while self.accept('import'):
            out.imports.append(self.import_())
        while self.peek().kind != 'eof':
            self.skip_annotations()
            if self.peek().value == 'interface':
                if out.interface is not None:
                    self.error('a second interface in one file')
                out.interface = self.interface()
            else:
                out.types.append(self.type_decl(IN_NAMESPACE))
        return out


def parse_file(path):
    # Bytes that are no UTF-8 may stand in comments; anywhere else the lexer names them.
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        return Parser(path, f.read()).parse()


def read_package_line(path):
    """The package a definition file declares, read cheaply for the package index."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read(4096)
    m = re.search(r'^\s*package\s+([\w.]+@\d+\.\d+)\s*;', text, re.M)
    return m.group(1) if m else None
