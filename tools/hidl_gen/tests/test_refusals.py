"""Malformed definition folders, as a package author's slip leaves them, each run through the
generator program as the build runs it: each must end at once with a non-zero exit and one line
naming the file and the line (the folder, for what belongs to no line) and what is wrong. What the
generator takes at the edges of those refusals compiles."""

import json
import os
import re
import resource
import shlex
import subprocess
import sys
import unittest

from halfixture import BASE_ROOT, HERE, PackageCase
from file_scope import FILE_SCOPE, ONLY_32_BIT, ONLY_64_BIT
from names import (FILE_SCOPE_NAMES, IN_NAMESPACE, TEST_FRAMEWORK_PREFIXES, why_hides_c_type,
                   why_reserved)
from namespaces import DECLARED, LOOKED_UP
from syntax import HalError, Parser

GENERATOR = os.path.join(HERE, '..', 'hidl_gen.py')
# A run takes a fraction of a second of processor time, and over a second of it on a loaded
# machine (one was killed at its 1 s bound). Both bounds are generous; either turns a hang into a
# failure of its case.
CPU_SECONDS = 5
WALL_SECONDS = 20

# The build's compiler, its flags (its build type's included) and the include path of a package's
# tests, as CTest gives them.
CXX = os.environ.get('HIDL_GEN_CXX')
CXX_FLAGS = os.environ.get('HIDL_GEN_CXX_FLAGS', '').split()
INCLUDES = [d for d in os.environ.get('HIDL_GEN_INCLUDES', '').split(os.pathsep) if d]
COMPILE_SECONDS = 300
T = '::hidl_package_testing'
# Every build configuration of the project; the flags of each build type as CMake gives them
# (HIDL_GEN_CXX_FLAGS_<TYPE>), unless a configuration sets its own.
PRESETS = os.path.join(HERE, '..', '..', '..', 'CMakePresets.json')

FOO = 'p@1.0/IFoo.hal'
TYPES = 'p@1.0/types.hal'


def foo(body, head=''):
    """IFoo.hal of package p@1.0, the interface's body from line 3 (line 4 with a head line)."""
    return {FOO: 'package p@1.0;\n%sinterface IFoo {\n%s};\n' % (head, body)}


def types(body):
    """types.hal of package p@1.0, its declarations from line 2."""
    return {TYPES: 'package p@1.0;\n' + body}


def package(fq, interface='IFoo'):
    """Package fq with one interface, its package line the first."""
    return {'%s/%s.hal' % (fq, interface):
            'package %s;\ninterface %s {\n  f(vec<string> s) generates (string t);\n};\n'
            % (fq, interface)}


Q_PACKAGE = {'q@1.0/IBar.hal': 'package q@1.0;\ninterface IBar { g(); };\n'}

BASE = 'android.hidl.base@1.0'


def base(path='IBase.hal', old='', new='', drop=()):
    """The base package's definition files, path changed from old to new, the files of drop left
    out; ahead of the runtime's own on the generator's search path."""
    files = {}
    for name in ('IBase.hal', 'types.hal'):
        with open(os.path.join(BASE_ROOT, 'base', '1.0', name)) as f:
            text = f.read()
        if name not in drop:
            files['%s/%s' % (BASE, name)] = text.replace(old, new) if name == path else text
    return files


def base_line(name, text):
    """The line of the base package's file name on which text stands."""
    with open(os.path.join(BASE_ROOT, 'base', '1.0', name)) as f:
        return next(n for n, line in enumerate(f, 1) if text in line)


def base_refusal(name, text, message):
    """What the refusal of a changed base package reads, at the line of text in file name."""
    return r'android\.hidl\.base/1\.0/%s:%d: %s' % (re.escape(name), base_line(name, text),
                                                    re.escape(message))


HASH_CHAIN = 'getHashChain() generates (vec<uint8_t[32]> hashchain)'
UNLINK = 'unlinkToDeath(death_recipient recipient) generates (bool success)'

# (what, the folders, the message after "hidl_gen: error: ")
CASES = [
    # An interface's chain never runs in a circle.
    ('interface extending itself', {FOO: 'package p@1.0;\ninterface IFoo extends IFoo {\n};\n'},
     r'p/1\.0/IFoo\.hal:2: IFoo extends itself'),
    ('interfaces extending each other',
     {'p@1.0/IA.hal': 'package p@1.0;\n\ninterface IA extends IB {};\n',
      'p@1.0/IB.hal': 'package p@1.0;\ninterface IB extends IA {};\n'},
     r'p/1\.0/IA\.hal:3: IA and IB extend each other'),
    ('three interfaces in a circle',
     {'p@1.0/IA.hal': 'package p@1.0;\ninterface IA extends IC {};\n',
      'p@1.0/IB.hal': 'package p@1.0;\ninterface IB extends IA {};\n',
      'p@1.0/IC.hal': 'package p@1.0;\ninterface IC extends IB {};\n'},
     r'p/1\.0/IA\.hal:2: IA, IC and IB extend each other'),
    ('enum extending itself', types('enum E : E { A };\n'),
     r'p/1\.0/types\.hal:2: E depends on itself'),
    ('packages naming each other',
     {FOO: 'package p@1.0;\nimport q@1.0::IBar;\ninterface IFoo extends IBar {};\n',
      'q@1.0/IBar.hal': 'package q@1.0;\n\nimport p@1.0::IFoo;\ninterface IBar {};\n'},
     r'q/1\.0/IBar\.hal:3: packages p@1\.0 and q@1\.0 name each other'),

    # Every file of a package folder belongs to that package.
    ('file of another package',
     {FOO: 'package p@1.0;\ninterface IFoo {};\n', 'p@1.0/IBar.hal': '\npackage q@1.0;\n'
                                                                     'interface IBar {};\n'},
     r'p/1\.0/IBar\.hal:2: package q@1\.0 in the folder of p@1\.0'),
    ('file of another version', {TYPES: '// types\npackage p@1.1;\nstruct S { int8_t x; };\n'},
     r'p/1\.0/types\.hal:2: package p@1\.1 in the folder of p@1\.0'),

    # One name, one thing.
    ('two enumerators of one name', types('enum E : int8_t {\n  A,\n  B,\n  A = 4,\n};\n'),
     r'p/1\.0/types\.hal:5: enum E has two values named A'),
    ('enumerator of the enum it extends', types('enum E : int8_t { A };\nenum F : E {\n  A };\n'),
     r'p/1\.0/types\.hal:4: enum F has two values named A'),
    ('two arguments of one name', foo('  f(int8_t x,\n    int16_t x);\n'),
     r'p/1\.0/IFoo\.hal:4: method f has two arguments named x'),
    ('two results of one name', foo('  f() generates (int8_t x, int16_t x);\n'),
     r'p/1\.0/IFoo\.hal:3: method f has two results named x'),
    ('an argument and a result of one name', foo('  f(int8_t x)\n    generates (int8_t x);\n'),
     r'p/1\.0/IFoo\.hal:4: method f has an argument and a result named x'),
    ('two fields of one name', types('struct S {\n  int8_t x;\n  int16_t x;\n};\n'),
     r'p/1\.0/types\.hal:4: record S has two fields named x'),
    ('type declared twice', types('struct S { int8_t x; };\nenum S : int8_t { A };\n'),
     r'p/1\.0/types\.hal:3: S is declared twice'),
    ('method declared twice', foo('  f();\n  f(int8_t x);\n'),
     r'p/1\.0/IFoo\.hal:4: method f is declared twice'),
    ('method and nested type of one name', foo('  f();\n  enum f : int8_t { A };\n'),
     r'p/1\.0/IFoo\.hal:4: f is declared twice'),
    ('base operation redeclared', foo('  ping();\n'),
     r'p/1\.0/IFoo\.hal:3: method ping is declared twice'),
    ('death link redeclared', foo('  linkToDeath();\n'),
     r'p/1\.0/IFoo\.hal:3: method linkToDeath is declared twice'),

    # Names the generated C++ cannot carry, or keeps for itself.
    ('keyword as a method', foo('  delete();\n'), r'p/1\.0/IFoo\.hal:3: delete is a C\+\+ keyword'),
    ('keyword as an argument', foo('  f(int8_t class);\n'),
     r'p/1\.0/IFoo\.hal:3: class is a C\+\+ keyword'),
    ('keyword as a result', foo('  f() generates (bool and);\n'),
     r'p/1\.0/IFoo\.hal:3: and is a C\+\+ keyword'),
    ('keyword as a record', types('struct new { int8_t x; };\n'),
     r'p/1\.0/types\.hal:2: new is a C\+\+ keyword'),
    ('keyword as a field', types('struct S {\n  int8_t x;\n  int8_t register;\n};\n'),
     r'p/1\.0/types\.hal:4: register is a C\+\+ keyword'),
    ('keyword as an enumerator', types('enum E : int8_t { A, default };\n'),
     r'p/1\.0/types\.hal:2: default is a C\+\+ keyword'),
    ('keyword in the package name', {'p.namespace@1.0/IFoo.hal': 'package p.namespace@1.0;\n'
                                                                 'interface IFoo {};\n'},
     r'p\.namespace/1\.0/IFoo\.hal:1: namespace is a C\+\+ keyword'),
    ('generated member as a method', foo('  getService();\n'),
     r'p/1\.0/IFoo\.hal:3: getService is a name the generated code reserves'),
    ('generated member as a nested type', foo('  f();\n  struct descriptor { int8_t x; };\n'),
     r'p/1\.0/IFoo\.hal:4: descriptor is a name the generated code reserves'),
    ('callback type of a method', foo('  f() generates (string s);\n  f_cb();\n'),
     r'p/1\.0/IFoo\.hal:4: f_cb is a name the generated code reserves'),
    ('generated prefix', foo('  f(int8_t _hidl_cb);\n'),
     r'p/1\.0/IFoo\.hal:3: _hidl_cb is a name the generated code reserves'),
    ('double underscore', types('enum E : int8_t { A__B };\n'),
     r'p/1\.0/types\.hal:2: A__B is a name the generated code reserves'),
    ('the standard library', types('struct std { int8_t x; };\n'),
     r'p/1\.0/types\.hal:2: std is a name the generated code reserves'),
    ('proxy class name', {FOO: 'package p@1.0;\ninterface IFoo {};\n',
                          TYPES: 'package p@1.0;\n\nstruct BpHwFoo { int8_t x; };\n'},
     r'p/1\.0/types\.hal:3: BpHwFoo is a name the generated code reserves for the proxy of IFoo'),
    ('testing namespace', types('enum hidl_testing : int8_t { A };\n'),
     r'p/1\.0/types\.hal:2: hidl_testing is a name the generated code reserves'),

    # C types the generated code names unqualified, where a declaration of their name would be
    # found instead.
    ('C type in the package name',
     {'a.size_t@1.0/IFoo.hal': 'package a.size_t@1.0;\ninterface IFoo {};\n'},
     r'a\.size_t/1\.0/IFoo\.hal:1: size_t is a C type the generated code names'),
    ('C integer types in the package name',
     {'a.uint8_t.b@1.0/types.hal': '\npackage a.uint8_t.b@1.0;\nstruct S { int8_t x; };\n'},
     r'a\.uint8_t\.b/1\.0/types\.hal:2: uint8_t is a C type the generated code names'),
    ('C 32-bit type in the package name',
     {'a.int32_t@1.0/IFoo.hal': 'package a.int32_t@1.0;\ninterface IFoo {};\n'},
     r'a\.int32_t/1\.0/IFoo\.hal:1: int32_t is a C type the generated code names'),
    ('C 64-bit type in the package name',
     {'a.uint64_t@1.0/IFoo.hal': 'package a.uint64_t@1.0;\ninterface IFoo {};\n'},
     r'a\.uint64_t/1\.0/IFoo\.hal:1: uint64_t is a C type the generated code names'),
    ('C type as a record', types('\nstruct size_t { int8_t x; };\n'),
     r'p/1\.0/types\.hal:3: size_t is a C type the generated code names'),
    ('C integer type as an enum', types('enum int16_t : int8_t { A };\n'),
     r'p/1\.0/types\.hal:2: int16_t is a C type the generated code names'),
    ('C integer type as an interface',
     {'p@1.0/uint16_t.hal': 'package p@1.0;\ninterface uint16_t {};\n'},
     r'p/1\.0/uint16_t\.hal:2: uint16_t is a C type the generated code names'),
    ('C integer type as a method', foo('  f(uint32_t x);\n  uint32_t();\n'),
     r'p/1\.0/IFoo\.hal:4: uint32_t is a C type the generated code names'),
    ('C integer type as a nested type', foo('  enum int8_t : uint8_t { A };\n'),
     r'p/1\.0/IFoo\.hal:3: int8_t is a C type the generated code names'),
    ('C integer type as a field', types('struct S {\n  int64_t x;\n  int64_t int64_t;\n};\n'),
     r'p/1\.0/types\.hal:4: int64_t is a C type the generated code names'),
    ('C integer type as a record in a record, taken for the field beside it',
     types('struct S {\n  struct uint8_t { int8_t x; };\n  uint8_t y;\n};\n'),
     r'p/1\.0/types\.hal:3: uint8_t is a C type the generated code names'),
    ('C integer type as a result before another',
     foo('  f() generates (int8_t int8_t, int8_t b);\n'),
     r'p/1\.0/IFoo\.hal:3: int8_t is a C type the generated code names'),

    # Names the C++ of one class would take for its constructor.
    ('record named as the record it is in', types('struct S {\n  struct S { int8_t x; };\n};\n'),
     r'p/1\.0/types\.hal:3: S is the name of the record it is declared in'),
    ('type named as its interface', foo('  enum IFoo : int8_t { A };\n'),
     r'p/1\.0/IFoo\.hal:3: IFoo is the name of the interface it is declared in'),
    ('method named as its interface', foo('  f();\n  IFoo();\n'),
     r'p/1\.0/IFoo\.hal:4: IFoo is the name of the interface it is declared in'),
    ('method named as the proxy', foo('  BpHwFoo();\n'),
     r'p/1\.0/IFoo\.hal:3: BpHwFoo is a name the generated code reserves for the proxy of IFoo'),
    ('method named as the wrapper', foo('  BsFoo();\n'),
     r'p/1\.0/IFoo\.hal:3: BsFoo is a name the generated code reserves for the passthrough '
     r'wrapper of IFoo'),
    ('inherited method named as the proxy',
     {FOO: 'package p@1.0;\ninterface IFoo extends IBar {};\n',
      'p@1.0/IBar.hal': 'package p@1.0;\ninterface IBar {\n  BpHwFoo();\n};\n'},
     r'p/1\.0/IFoo\.hal:2: BpHwFoo is a name the generated code reserves for the proxy of IFoo'),
    ('type named as an inherited method',
     {FOO: 'package p@1.0;\ninterface IFoo extends IBar {\n  struct g { int8_t x; };\n};\n',
      'p@1.0/IBar.hal': 'package p@1.0;\ninterface IBar { g(); };\n'},
     r'p/1\.0/IFoo\.hal:3: g is declared twice'),
    ('a field and a type of one name',
     types('struct S {\n  int8_t T;\n  enum T : int8_t { A };\n};\n'),
     r'p/1\.0/types\.hal:4: record S has a field and a type named T'),

    # Everything named exists.
    ('import of an unknown package', foo('', 'import q@1.0;\n'),
     r'p/1\.0/IFoo\.hal:2: package q@1\.0 not found'),
    ('import of an unknown interface', dict(foo('', 'import q@1.0::IMissing;\n'), **Q_PACKAGE),
     r'p/1\.0/IFoo\.hal:2: q@1\.0 has no IMissing to import'),
    ('import of an unknown type', dict(foo('', '\nimport q@1.0::Missing;\n'), **Q_PACKAGE),
     r'p/1\.0/IFoo\.hal:3: q@1\.0 has no Missing to import'),
    ('import of types no file declares', dict(foo('', 'import q@1.0::types;\n'), **Q_PACKAGE),
     r'p/1\.0/IFoo\.hal:2: q@1\.0 has no types to import'),
    ('import of an unknown interface of the package', foo('', 'import IMissing;\n'),
     r'p/1\.0/IFoo\.hal:2: p@1\.0 has no IMissing to import'),
    ('unknown type', foo('  f(Missing m);\n'), r'p/1\.0/IFoo\.hal:3: unknown type Missing'),
    ('type of an unknown package', foo('  f(q@1.0::T m);\n'),
     r'p/1\.0/IFoo\.hal:3: package q@1\.0 not found'),
    ('unknown type of a package', dict(foo('  f(q@1.0::T m);\n'), **Q_PACKAGE),
     r'p/1\.0/IFoo\.hal:3: T not found in q@1\.0'),

    # Forms no package here uses.
    ('union', types('\nunion U { int8_t a; int16_t b; };\n'),
     r'p/1\.0/types\.hal:3: union is not supported'),
    ('union in an interface', foo('  f();\n  union U { int8_t a; };\n'),
     r'p/1\.0/IFoo\.hal:4: union is not supported'),
    ('union in a record', types('struct S {\n  int8_t x;\n  union U { int8_t a; };\n};\n'),
     r'p/1\.0/types\.hal:4: union is not supported'),
    ('safe union', types('safe_union U { int8_t a; };\n'),
     r'p/1\.0/types\.hal:2: safe_union is not supported'),
    ('memory argument', foo('  f(memory m);\n'), r'p/1\.0/IFoo\.hal:3: memory is not supported'),
    ('memory field', types('struct S {\n  vec<memory> all;\n};\n'),
     r'p/1\.0/types\.hal:3: memory is not supported'),
    ('record holding itself through a vector', types('struct S {\n  vec<S> children;\n};\n'),
     r'p/1\.0/types\.hal:2: record S holds itself, which is not supported'),

    # A file left unfinished or mistyped.
    ('interface never closed', {FOO: 'package p@1.0;\ninterface IFoo {\n  f();\n'},
     r'p/1\.0/IFoo\.hal:3: expected a name, found the end of the file'),
    ('method without its semicolon', foo('  f()\n  g();\n'),
     r"p/1\.0/IFoo\.hal:4: expected ';', found 'g'"),
    ('comment never closed', {FOO: 'package p@1.0;\n/* IFoo\ninterface IFoo {};\n'},
     r'p/1\.0/IFoo\.hal:2: unterminated comment'),
    ('empty file', {FOO: ''}, r"p/1\.0/IFoo\.hal:1: expected 'package', found the end of the file"),
    ('no package line', {FOO: 'interface IFoo {};\n'},
     r"p/1\.0/IFoo\.hal:1: expected 'package', found 'interface'"),
    ('no definition file', {'p@1.0/current.txt': '\n'},
     r'p/1\.0: no definition file \(\.hal\) of p@1\.0'),
    ('misspelt scalar', foo('  f(int9_t x);\n'), r'p/1\.0/IFoo\.hal:3: unknown type int9_t'),
    ('byte that is no UTF-8', {FOO: b'package p@1.0;\ninterface IFoo {\n  f(int8_t \xe9);\n};\n'},
     r'p/1\.0/IFoo\.hal:3: byte 0xe9 is no UTF-8 text'),
    ('value past its base', types('enum E : uint8_t {\n  A = 255,\n  B,\n};\n'),
     r'p/1\.0/types\.hal:4: E\.B = 256 does not fit uint8_t'),
    ('array larger than a 32-bit build holds', types('struct S {\n  int8_t[4294967296] x;\n};\n'),
     r'p/1\.0/types\.hal:3: x takes 4294967296 bytes, more than a 32-bit build can hold'),
    ('record larger than a 32-bit build holds',
     types('struct S {\n  int8_t[2147483647] x;\n  int8_t y;\n};\n'),
     r'p/1\.0/types\.hal:2: record S takes 2147483648 bytes, more than a 32-bit build can hold'),
    ('expression nested too deep',
     types('enum E : int32_t { A = %s1%s };\n' % ('(' * 40, ')' * 40)),
     r'p/1\.0/types\.hal:2: nested more than 32 deep'),
    ('vector nested too deep', foo('  f(%sint8_t%s v);\n' % ('vec<' * 40, '>' * 40)),
     r'p/1\.0/IFoo\.hal:3: nested more than 32 deep'),
    ('chain of typedefs past any bound',
     types(''.join('typedef T%d T%d;\n' % (i + 1, i) for i in range(2000)) +
           'typedef int8_t T2000;\nstruct S { T0 x; };\n'),
     r'p/1\.0: definitions of p@1\.0 nest too deeply'),

    # Other slips, each at its place.
    ('interface in the wrong file', {'p@1.0/IBar.hal': 'package p@1.0;\ninterface IFoo {};\n'},
     r'p/1\.0/IBar\.hal:2: interface IFoo must be in IFoo\.hal'),
    ('types outside types.hal', {'p@1.0/Extra.hal': 'package p@1.0;\nstruct S {};\n'},
     r'p/1\.0/Extra\.hal:1: only types\.hal may hold no interface'),
    ('extends no interface', {TYPES: 'package p@1.0;\nstruct S {};\n',
                              FOO: 'package p@1.0;\ninterface IFoo extends S {};\n'},
     r'p/1\.0/IFoo\.hal:2: IFoo extends S, which is no interface'),
    ('record holding itself', types('struct S { T t; };\nstruct T { S[2] s; };\n'),
     r'p/1\.0/types\.hal:\d: [ST] depends on itself'),
    ('typedef loop', types('typedef B A;\ntypedef A B;\nstruct S { A a; };\n'),
     r'p/1\.0/types\.hal:\d: [AB] depends on itself'),
    ('interface field', foo('  struct S {\n    IFoo foo;\n  };\n  f(S s);\n'),
     r'p/1\.0/IFoo\.hal:4: interface fields in records are not supported'),
    ('bitfield of no enum', foo('  f(bitfield<int8_t> m);\n'),
     r'p/1\.0/IFoo\.hal:3: bitfield of something that is no enum'),
    ('no hash', dict(foo(''), **{'p@1.0/current.txt': '\n'}),
     r'p/1\.0/IFoo\.hal:2: no hash for IFoo in current\.txt of p@1\.0'),
    ('bad hash line', dict(foo(''), **{'p@1.0/current.txt': '# x\n12 p@1.0::IFoo\n'}),
     r'p/1\.0/current\.txt:2: expected "<64 hex digits> <package>::<interface>"'),

    # A literal is a number of C's forms: a leading 0 makes it octal.
    ('octal enumerator value with a digit 8', types('enum E : int8_t {\n  A = 08,\n};\n'),
     r'p/1\.0/types\.hal:3: 08 is no number: a leading 0 makes it octal'),
    ('octal array size with a digit 9', types('struct S {\n  int8_t[09] x;\n};\n'),
     r'p/1\.0/types\.hal:3: 09 is no number: a leading 0 makes it octal'),
    ('octal literal with a suffix in an expression', types('enum E : int32_t { A = 1 + 0778u };\n'),
     r'p/1\.0/types\.hal:2: 0778u is no number: a leading 0 makes it octal'),

    # Names the headers of the generated code define as macros.
    ('error number as an enumerator', types('enum E : int32_t { A, EINVAL };\n'),
     r'p/1\.0/types\.hal:2: EINVAL is a macro of the headers the generated code includes'),
    ('null pointer as an enumerator', types('enum E : int8_t {\n  NULL = 0,\n};\n'),
     r'p/1\.0/types\.hal:3: NULL is a macro of the headers the generated code includes'),
    ('errno as a field', types('struct S {\n  int32_t errno;\n};\n'),
     r'p/1\.0/types\.hal:3: errno is a macro of the headers the generated code includes'),
    ('end of file as a record', types('struct EOF { int8_t x; };\n'),
     r'p/1\.0/types\.hal:2: EOF is a macro of the headers the generated code includes'),
    ('end of file as a result', foo('  f() generates (int8_t a, int8_t EOF);\n'),
     r'p/1\.0/IFoo\.hal:3: EOF is a macro of the headers the generated code includes'),
    ('errno in the package name', {'p.errno@1.0/IFoo.hal': 'package p.errno@1.0;\n'
                                                           'interface IFoo {};\n'},
     r'p\.errno/1\.0/IFoo\.hal:1: errno is a macro of the headers the generated code includes'),
    ('runtime macro as a method', foo('  LOG_TAG();\n'),
     r'p/1\.0/IFoo\.hal:3: LOG_TAG is a macro of the headers the generated code includes'),
    ('macro with arguments as a method', foo('  f();\n  assert(int8_t x);\n'),
     r'p/1\.0/IFoo\.hal:4: assert is a macro of the headers the generated code includes'),
    ('macro with arguments as an interface, named by its destructor',
     {'p@1.0/offsetof.hal': 'package p@1.0;\ninterface offsetof {};\n'},
     r'p/1\.0/offsetof\.hal:2: offsetof is a macro of the headers the generated code includes'),
    ('test framework macro as a method', foo('  TEST();\n'),
     r'p/1\.0/IFoo\.hal:3: TEST is a macro of the headers the generated code includes'),
    ('test framework macro as a field', types('struct S {\n  int8_t GTEST_HAS_RTTI;\n};\n'),
     r'p/1\.0/types\.hal:3: GTEST_HAS_RTTI has a prefix the test framework keeps for its macros'),
    ('macro of the release builds as an enumerator', types('enum E : int8_t { A, NDEBUG };\n'),
     r'p/1\.0/types\.hal:2: NDEBUG is a macro a build configuration defines'),

    # Names declared at file scope, where a package's outermost namespace stands.
    ('standard stream as the outermost name of a package',
     {'stdout.p@1.0/IFoo.hal': 'package stdout.p@1.0;\ninterface IFoo {};\n'},
     r'stdout\.p/1\.0/IFoo\.hal:1: stdout is declared at file scope by the headers the generated '
     r'code includes'),
    ('signal code as a package', {'POLL_IN@1.0/types.hal': 'package POLL_IN@1.0;\n'
                                                           'struct S { int8_t x; };\n'},
     r'POLL_IN/1\.0/types\.hal:1: POLL_IN is declared at file scope by the headers the generated '
     r'code includes'),
    ('library function as a package', {'time@1.0/IFoo.hal': '\npackage time@1.0;\n'
                                                            'interface IFoo {};\n'},
     r'time/1\.0/IFoo\.hal:2: time is declared at file scope by the headers the generated code '
     r'includes'),
    ('library record as the outermost name of a package',
     {'stat.p@1.0/types.hal': 'package stat.p@1.0;\nstruct S { int8_t x; };\n'},
     r'stat\.p/1\.0/types\.hal:1: stat is declared at file scope by the headers the generated '
     r'code includes'),
    ('namespace alias of the C++ library as a package',
     {'abi@1.0/IFoo.hal': 'package abi@1.0;\ninterface IFoo {};\n'},
     r'abi/1\.0/IFoo\.hal:1: abi is declared at file scope by the headers the generated code '
     r'includes'),
    ('function of the generated code as a package',
     {'static_constructor@1.0/IFoo.hal': 'package static_constructor@1.0;\ninterface IFoo {};\n'},
     r'static_constructor/1\.0/IFoo\.hal:1: static_constructor is a name the generated code '
     r'reserves'),

    # Names the headers declare, or look up unqualified, in the namespaces a package's name enters.
    ('runtime template as a part of a package name', package('android.sp@1.0'),
     r'android\.sp/1\.0/IFoo\.hal:1: sp is declared in namespace android by the headers the '
     r'generated code includes'),
    ('runtime string as a part of a package name', package('android.hardware.hidl_string@1.0'),
     r'android\.hardware\.hidl_string/1\.0/IFoo\.hal:1: hidl_string is declared in namespace '
     r'android::hardware by the headers the generated code includes'),
    ('test helper as a part of a package name', package('hidl_package_testing.Shape@1.0'),
     r'hidl_package_testing\.Shape/1\.0/IFoo\.hal:1: Shape is declared in namespace '
     r'hidl_package_testing by the headers the generated code includes'),
    ('test framework class as a part of a package name', package('testing.Test@1.0'),
     r'testing\.Test/1\.0/IFoo\.hal:1: Test is declared in namespace testing by the headers the '
     r'generated code includes'),
    ('C function the test helpers call as a part of a package name',
     package('hidl_package_testing.fprintf@1.0'),
     r'hidl_package_testing\.fprintf/1\.0/IFoo\.hal:1: fprintf is looked up unqualified in '
     r'namespace hidl_package_testing by the headers the generated code includes'),
    ('function the runtime finds by its arguments as a package',
     package('writeEmbeddedToParcel@1.0'),
     r'writeEmbeddedToParcel/1\.0/IFoo\.hal:1: writeEmbeddedToParcel is looked up unqualified by '
     r'the headers the generated code includes'),
    ('interface the runtime declares by hand',
     package('android.hidl.manager@1.0', 'IServiceManager'),
     r'android\.hidl\.manager/1\.0/IServiceManager\.hal:2: IServiceManager is declared in '
     r'namespace android::hidl::manager::V1_0 by the headers the generated code includes'),

    # Each generated file and class has one source.
    ('interfaces of one short name', dict(foo(''), **{'p@1.0/Foo.hal': 'package p@1.0;\n'
                                                                       'interface Foo {};\n'}),
     r'p/1\.0/IFoo\.hal:2: IFoo and Foo would both generate IHwFoo\.h'),
    ('interface named as the header of another',
     dict(foo(''), **{'p@1.0/IHwFoo.hal': 'package p@1.0;\n\ninterface IHwFoo {};\n'}),
     r'p/1\.0/IHwFoo\.hal:3: IHwFoo and IFoo would both generate IHwFoo\.h'),
    ('interface named as the test header',
     {'p@1.0/Testing.hal': 'package p@1.0;\ninterface Testing {};\n'},
     r'p/1\.0/Testing\.hal:2: Testing and the package p@1\.0 would both generate Testing\.h'),
    ('interface named as the types header',
     {TYPES: 'package p@1.0;\nstruct S { int8_t x; };\ninterface types {};\n'},
     r'p/1\.0/types\.hal:3: types and the package p@1\.0 would both generate types\.h'),
    ('interface named as the default implementation of another',
     dict(foo(''), **{'p@1.0/DefaultFoo.hal': 'package p@1.0;\n'
                                              'interface DefaultFoo { g(); };\n',
                      'p@1.0/current.txt': '%s p@1.0::IFoo\n%s p@1.0::DefaultFoo\n'
                                           % ('ab' * 32, 'cd' * 32)}),
     r'p/1\.0/DefaultFoo\.hal:2: DefaultFoo is a name the generated code reserves for the '
     r'default implementation of IFoo'),

    # The runtime implements the base package by hand, and compiles against that.
    ('base hash of another size', base(old='uint8_t[32]', new='uint8_t[16]'),
     base_refusal('IBase.hal', 'getHashChain', 'the runtime implements IBase by hand with "%s" '
                  'here, not "%s"' % (HASH_CHAIN, HASH_CHAIN.replace('32', '16')))),
    ('base operation left out', base(old='    unlinkToDeath', new='    // unlinkToDeath'),
     base_refusal('IBase.hal', 'interface IBase', 'the runtime implements IBase by hand with '
                  '"%s" as well' % UNLINK)),
    ('base operation added', base(old='    ping();', new='    ping();\n    oneway pong();'),
     base_refusal('IBase.hal', 'getDebugInfo', 'the runtime implements IBase by hand with '
                  '"getDebugInfo() generates (DebugInfo info)" here, not "oneway pong()"')),
    ('base operation added last', base(old='};', new='    oneway pong();\n};'),
     base_refusal('IBase.hal', '};', 'the runtime implements IBase by hand without '
                  '"oneway pong()"')),
    ('base record changed', base('types.hal', 'int32_t pid', 'string pid'),
     base_refusal('types.hal', 'pid', 'the runtime implements DebugInfo by hand with '
                  '"int32_t pid" here, not "string pid"')),
    ('base package without its interface', base(drop=['IBase.hal']),
     r'android\.hidl\.base/1\.0: the runtime implements IBase of the base package by hand as '
     r'an interface'),
    ('second interface in the base package',
     dict(base(), **{BASE + '/IExtra.hal': 'package %s;\ninterface IExtra {};\n' % BASE}),
     r'android\.hidl\.base/1\.0/IExtra\.hal:2: the runtime implements the base package by hand '
     r'without interface IExtra'),
    ('base changed beneath a package',
     dict(foo(''), **base('types.hal', 'IS_64BIT', 'IS_64')),
     base_refusal('types.hal', 'IS_64BIT', 'the runtime implements '
                  'DebugInfo.Architecture by hand with "IS_64BIT = 1" here, not "IS_64 = 1"')),
]


# What the refusals leave to a definition: literals of each form; names the headers define as
# macros taking arguments, where no parenthesis follows them; names they declare at file scope,
# but as a package's outermost name; the names of what the test header's default implementation
# keeps for itself, as nested types; and the C types the generated code names, where it never looks
# them up.
TAKEN = {
    TYPES: 'package p@1.0;\n'
           'enum E : uint32_t { A = 0, B = 00, C = 017, D = 0x1Fu, FAIL = 7L, size_t, uint8_t };\n'
           'struct va_arg {\n  int8_t[010] assert;\n  int8_t[0X2] b;\n  E TEST;\n  E time;\n'
           '  int16_t size_t;\n};\n',
    FOO: 'package p@1.0;\ninterface IFoo {\n'
         '  enum record : int8_t { A };\n'
         '  struct calls { int8_t x; };\n'
         '  enum clear : int8_t { B };\n'
         '  struct size_t { int8_t x; };\n'
         '  f(va_arg offsetof) generates (E SUCCEED, va_arg alloca);\n'
         '  stat(record time, int32_t int32_t)\n'
         '      generates (calls mCalls, clear how, int8_t size_t);\n'
         '  oneway observe();\n};\n',
}

# The names of what the test header's default implementation keeps for itself, as methods.
HELPERS = {
    FOO: 'package p@1.0;\ninterface IFoo {\n'
         '  record(string name) generates (uint32_t count);\n'
         '  calls() generates (vec<string> names);\n'
         '  clear();\n'
         '  oneway how(int8_t x);\n};\n',
}


# Packages beside those refused for a name the headers take: that name where the headers leave it
# alone, and other names where they take that one.
NEIGHBOURS = tuple((fq, package(fq)) for fq in (
    'android.hardware.foo@1.0', 'vendor.x.sp@1.0', 'android.hidl.hidl_string@1.0',
    'vendor.hidl_package_testing.Shape@1.0', 'testing.internal.foo@1.0')) + (
    ('a new interface of a package the runtime declares by hand',
     package('android.hidl.manager@1.0', 'IFoo')),)

# A package of records and no interface.
RECORDS_ONLY = {
    TYPES: 'package p@1.0;\n'
           'enum E : int8_t { A };\n'
           'struct S {\n  E e;\n  string s;\n  struct Inner { vec<int8_t> v; };\n'
           '  Inner inner;\n};\n',
}

# Every form of type, record and method the generated code writes.
EVERY_FORM = {
    TYPES: 'package p@1.0;\n'
           'enum Level : uint8_t { LOW, HIGH };\n'
           'enum Wide : Level { HIGHER = 1 << 4 };\n'
           'struct Leaf {\n  string name;\n  vec<uint8_t> bytes;\n  handle h;\n};\n'
           'struct Tree {\n  struct Inner { int64_t a; int16_t b; uint16_t c; };\n'
           '  vec<Leaf> leaves;\n  uint8_t[4][2] digest;\n  bitfield<Level> mask;\n  Wide wide;\n'
           '  Inner inner;\n  int8_t[3] small;\n  bool on;\n  float f;\n  double d;\n};\n',
    FOO: 'package p@1.0;\ninterface IFoo {\n'
         '  struct Local { uint32_t n; vec<string> words; };\n'
         '  oneway post(int8_t a, uint16_t b, int32_t c, uint64_t d, string s);\n'
         '  reset();\n'
         '  direct(Level l, Local local) generates (uint32_t n);\n'
         '  every(Tree t, vec<Tree> ts, handle h, IFoo other, uint8_t[6] mac, vec<int8_t> v)\n'
         '      generates (Tree t2, int16_t s, uint8_t u, int64_t i, float f, double d, bool b,\n'
         '                 IFoo same, Local local);\n'
         '};\n',
    'p@1.0/IBar.hal': 'package p@1.0;\ninterface IBar extends IFoo {\n'
                      '  more(vec<string> s) generates (vec<uint32_t> v);\n};\n',
}

# Names that expand to themselves the generated code gives a class of its own: one for each kind
# of declaration the headers have of such a name (a variable, an enumerator, a record's member),
# and one that begins as an interface's name does.
EXPANDING_INTERFACES = ('stdin', 'POLL_IN', 'sched_priority', 'ILL_ILLOPC')


def expanding_to_themselves(names):
    """A package with each of names (five or more) in every place a definition names something
    but the package's outermost name: inside the package's name (the first), as an enum's value,
    a record's field, a record of the package (an interface, those of EXPANDING_INTERFACES) and
    an argument's type, an enum in a record and an argument's type, a typedef in a record, a
    method, an argument and a result."""
    fq = 'p.%s@1.0' % names[0]

    def at(i):
        return names[i % len(names)]

    def record(name, members):
        return 'struct %s {\n%s  int8_t x;\n};\n' % (name, ''.join('  %s;\n' % m for m in members))
    text = ('package %s;\n' % fq + 'enum E : int32_t { %s };\n' % ', '.join(names) +
            record('Fields', ['int8_t ' + n for n in names]) +
            record('Enums', ['enum %s : int8_t { A }' % n for n in names]) +
            record('Typedefs', ['typedef int8_t ' + n for n in names]) +
            ''.join('struct %s { int8_t x; };\n' % n for n in names
                    if n not in EXPANDING_INTERFACES))
    methods = ''.join('  %s(%s %s, Enums.%s %s) generates (int8_t %s, string %s);\n'
                      % tuple(at(i + k) for k in range(7)) for i in range(len(names)))
    files = {fq + '/types.hal': text,
             fq + '/IFoo.hal': 'package %s;\ninterface IFoo {\n%s};\n' % (fq, methods)}
    for n in EXPANDING_INTERFACES:
        if n in names:
            files['%s/%s.hal' % (fq, n)] = ('package %s;\ninterface %s {\n  g(%s other) generates '
                                            '(IFoo foo);\n};\n' % (fq, n, n))
    return files


def preset_flags():
    """{configure preset: its C++ compiler flags}, of each preset that is not hidden, with what
    it inherits; None for a preset of a build type whose flags it does not set and the build does
    not give."""
    with open(PRESETS) as f:
        presets = {p['name']: p for p in json.load(f).get('configurePresets', [])}

    def settings(p, key):
        out = {}
        parents = p.get('inherits', [])
        # The first of several parents wins.
        for parent in reversed([parents] if isinstance(parents, str) else parents):
            out.update(settings(presets[parent], key))
        for k, v in p.get(key, {}).items():
            out[k] = v.get('value', '') if isinstance(v, dict) else v
        return out
    flags = {}
    for name, p in presets.items():
        if p.get('hidden'):
            continue
        cache, env = settings(p, 'cacheVariables'), settings(p, 'environment')
        build_type = cache.get('CMAKE_BUILD_TYPE', '').upper()
        typed = (cache.get('CMAKE_CXX_FLAGS_' + build_type,
                           os.environ.get('HIDL_GEN_CXX_FLAGS_' + build_type))
                 if build_type else '')
        # CMake takes the environment's flags where a configuration gives none of its own.
        common = cache.get('CMAKE_CXX_FLAGS', env.get('CXXFLAGS', ''))
        flags[name] = None if typed is None else '%s %s' % (common, typed)
    return flags


def defined(flags):
    """(name, takes arguments) of each macro the compiler flags define."""
    words = shlex.split(flags)
    out = []
    for i, w in enumerate(words):
        if w == '-D':
            d = words[i + 1] if i + 1 < len(words) else ''
        else:
            d = w[2:] if w.startswith('-D') else ''
        m = re.match(r'(\w+)(\(?)', d)
        if m:
            out.append((m.group(1), bool(m.group(2))))
    return out


def taken(name, called=False, outermost=False):
    """Whether the parser takes name where the generated code writes it: as a package's outermost
    name, as a method's (called) or as an enumerator's."""
    if outermost:
        text = 'package %s@1.0;\ninterface IFoo {};\n' % name
    elif called:
        text = 'package p@1.0;\ninterface IFoo {\n  %s();\n};\n' % name
    else:
        text = 'package p@1.0;\nenum E : int8_t { %s };\n' % name
    try:
        Parser('t.hal', text).parse()
        return True
    except HalError:
        return False


# A token of preprocessed C++: a string or character literal, whose braces are no code's; a name;
# or a punctuator.
TOKEN = re.compile(r'''"(?:\\.|[^"\\\n])*"|(?<![\w'])'(?:\\.|[^'\\\n])+'|\w+|::|->|\S''')


def namespaces_and_uses(text):
    """The namespaces preprocessed text opens, each as the tuple of its names, and {namespace:
    the names its code writes unqualified}."""
    tokens = TOKEN.findall(text)
    opened = []  # for each open brace, the names of the namespace it opens, or none
    spaces, uses = set(), {}
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == 'namespace' and tokens[i - 1] != 'using':
            # "namespace a::b {", or an alias "namespace a = b;" whose target is looked up.
            end = next(j for j in range(i, len(tokens)) if tokens[j] in ('{', '='))
            if tokens[end] == '{':
                opened.append(tuple(t for t in tokens[i + 1:end] if t != '::'))
                spaces.add(sum(opened, ()))
            i = end + 1
            continue
        if token == '{':
            opened.append(())
        elif token == '}':
            opened.pop()
        elif (token[0].isalpha() or token[0] == '_') and tokens[i - 1] not in ('::', '.', '->'):
            uses.setdefault(sum(opened, ()), set()).add(token)
        i += 1
    assert not opened, 'unbalanced braces'
    return spaces, uses


def declaration(namespace, name):
    """A line declaring namespace name inside namespace (a tuple of names, () for file scope)."""
    return '%snamespace %s {}%s\n' % (''.join('namespace %s { ' % n for n in namespace), name,
                                        ' }' * len(namespace))


def limit_processor_time():
    resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS))


class RefusalTest(PackageCase):
    def run_generator(self, files):
        """Runs the generator on the first package of files; answers (exit status, stderr with
        the temporary tree's path left out)."""
        dirs = self.write(files)
        fq = next(iter(files)).split('/')[0]
        run = subprocess.run(
            [sys.executable, '-B', GENERATOR, '--package', fq, '--dir', dirs[fq],
             '--root', self.root, '--root', BASE_ROOT, '--out', os.path.join(self.root, 'out')],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=WALL_SECONDS,
            preexec_fn=limit_processor_time)
        return run.returncode, run.stderr.replace(self.root + '/', '')

    def generated_sources(self, files):
        """Generates the first package of files; answers its sources and a unit of its test
        header, with what a package test calls of it for each interface."""
        self.assertEqual((0, ''), self.run_generator(files))
        fq = next(iter(files)).split('/')[0]
        name, version = fq.split('@')
        d = os.path.join(self.root, 'out', name.replace('.', '/'), version)
        unit = os.path.join(self.root, 'testing.cpp')
        namespace = '::%s::V%s' % (name.replace('.', '::'), version.replace('.', '_'))
        # Each definition file but types.hal holds an interface of its name.
        own = [k[len(fq) + 1:] for k in files if k.startswith(fq + '/')]
        interfaces = sorted(n[:-4] for n in own if n.endswith('.hal') and n != 'types.hal')
        with open(unit, 'w') as f:
            f.write('#include <%s/%s/Testing.h>\n' % (name.replace('.', '/'), version))
            # Instantiated explicitly, which declares no name.
            for i in interfaces:
                f.write('template void %s::expectInterface<%s::%s>(const %s::InterfaceTable&);\n'
                        'template void %s::expectCallbacksAnswerOnce<%s::%s>();\n'
                        % (T, namespace, i, T, T, namespace, i))
        return sorted(os.path.join(d, n) for n in os.listdir(d) if n.endswith('.cpp')) + [unit]

    def compile(self, *args):
        if not CXX:
            self.skipTest('the build gives its compiler (HIDL_GEN_CXX)')
        includes = [os.path.join(self.root, 'out')] + INCLUDES
        return subprocess.run([CXX, '-std=c++17'] + CXX_FLAGS + ['-I' + d for d in includes] +
                              list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=COMPILE_SECONDS)

    def test_every_malformed_folder_is_refused_with_its_place_and_reason(self):
        for label, files, message in CASES:
            with self.subTest(label):
                self.setUp()
                status, err = self.run_generator(files)
                self.assertEqual(1, status, err)
                self.assertRegex(err, r'\Ahidl_gen: error: %s\n\Z' % message)

    def test_a_well_formed_folder_is_generated(self):
        # The cases' frame on its own is accepted, so that each case fails for its fault alone.
        for files in (foo('  f(int8_t x) generates (int8_t y);\n'), types('enum E : int8_t { A };\n'),
                      dict(foo('', 'import q@1.0::IBar;\n'), **Q_PACKAGE),
                      # Comments may hold any bytes.
                      {FOO: b'package p@1.0;\n// \xe9\ninterface IFoo {};\n'}):
            with self.subTest(next(iter(files))):
                self.setUp()
                self.assertEqual((0, ''), self.run_generator(files))

    def package_unit(self):
        """One unit of every generated source of a package, its test header's included."""
        unit = os.path.join(self.root, 'all.cpp')
        with open(unit, 'w') as f:
            f.write(''.join('#include "%s"\n' % path for path in self.generated_sources(TAKEN)))
        return unit

    def macros_of_the_build(self, unit=None):
        """(name, its parameters or None, its replacement) of every macro the generated code sees
        in this build."""
        run = self.compile('-dM', '-E', unit or self.package_unit())
        self.assertEqual(0, run.returncode, run.stderr)
        return [m.groups()
                for m in re.finditer(r'^#define (\w+)(\([^)]*\))? ?(.*)$', run.stdout, re.M)]

    def test_what_is_taken_compiles(self):
        for label, files in (('literals, and names of macros with arguments', TAKEN),
                             ('the default implementation\'s helpers as methods', HELPERS),
                             ('records only', RECORDS_ONLY)) + NEIGHBOURS:
            with self.subTest(label):
                self.setUp()
                run = self.compile('-fsyntax-only', *self.generated_sources(files))
                self.assertEqual(0, run.returncode, run.stderr)

    def test_no_name_the_headers_define_as_a_macro_is_taken(self):
        # Every macro the generated code sees in this build, as a name where it would be replaced;
        # one that expands to its own name replaces nothing (the next test).
        taken_names = [name for name, params, body in self.macros_of_the_build()
                       if (params, body) != (None, name) and taken(name, params is not None)]
        self.assertEqual([], taken_names)

    def test_names_that_expand_to_themselves_are_taken_where_they_compile(self):
        # Those not reserved for the library and the test framework anyway.
        names = sorted(name for name, params, body in self.macros_of_the_build()
                       if (params, body) == (None, name)
                       and not name.startswith(('_',) + TEST_FRAMEWORK_PREFIXES))
        # Ordinary names make up the few the package needs.
        sources = self.generated_sources(expanding_to_themselves(
            names + ['n%d' % i for i in range(5 - len(names))]))
        run = self.compile('-fsyntax-only', *sources)
        self.assertEqual(0, run.returncode, run.stderr)

    def names_and_namespaces(self, unit, macros):
        """What a package's name meets in the headers of the generated code and in the generated
        code itself, seen through a package's unit and its macros: the names of the unit, but
        those refused wherever they stand and the macros that would replace them; the namespaces
        a package's name can enter (file scope first, the unit's own package's aside); and
        {namespace: the names its code writes unqualified}."""
        replaced = {name for name, params, body in macros if params is None and body != name}
        run = self.compile('-E', unit)
        self.assertEqual(0, run.returncode, run.stderr)
        text = re.sub(r'^#.*', '', run.stdout, flags=re.M)
        names = sorted(n for n in set(re.findall(r'\b[A-Za-z_]\w*', text))
                       if n not in replaced and why_reserved(n) is None)
        spaces, uses = namespaces_and_uses(text)
        # The unit's package is p@1.0.
        spaces = [()] + sorted(n for n in spaces
                               if n[0] != 'p' and taken('.'.join(n), outermost=True))
        return names, spaces, uses

    def test_a_part_of_a_package_name_is_refused_where_the_headers_declare_it(self):
        # Every name the generated code sees, as a namespace after the headers at file scope and
        # in each of their namespaces: the compiler rejects those the headers or the generated
        # code declare there as something else.
        unit = self.package_unit()
        macros = self.macros_of_the_build(unit)
        names, spaces, _ = self.names_and_namespaces(unit, macros)
        # The C types the generated code names are refused in every namespace anyway.
        where = [(n, x) for n in spaces for x in names
                 if not n or why_hides_c_type(x, IN_NAMESPACE) is None]
        namespaces = os.path.join(self.root, 'namespaces.cpp')
        with open(namespaces, 'w') as f:
            f.write('#include "%s"\n' % unit + ''.join(declaration(n, x) for n, x in where))
        run = self.compile('-fsyntax-only', namespaces)
        errors = re.findall(r'^(.*?):(\d+):\d+: error:', run.stderr, re.M)
        self.assertEqual(bool(errors), run.returncode != 0, run.stderr)
        self.assertEqual([], [e for e in errors if e[0] != namespaces], run.stderr)
        declared = {}
        for _, line in errors:
            n, x = where[int(line) - 2]
            declared.setdefault(n, set()).add(x)
        self.assertEqual([], [n + (x,) for n, xs in declared.items() for x in xs
                              if taken('.'.join(n + (x,)), outermost=True)])

        # The generator's lists hold this build's names, and at file scope those of the other
        # width only.
        other = {'8': ONLY_32_BIT, '4': ONLY_64_BIT}[
            next(body for name, _, body in macros if name == '__SIZEOF_POINTER__')]
        self.assertEqual(declared.pop((), set()), set((FILE_SCOPE - other) | FILE_SCOPE_NAMES))
        self.assertEqual({'::'.join(n): xs for n, xs in declared.items()},
                         {n: set(xs) for n, xs in DECLARED.items()})

    def test_a_part_of_a_package_name_hides_nothing_the_headers_look_up(self):
        # Every name the generated code sees that the generator takes as a part of a package's
        # name, as a namespace before the headers at file scope and in each of their namespaces:
        # none is found instead of what the headers look up unqualified.
        unit = self.package_unit()
        names, spaces, uses = self.names_and_namespaces(unit, self.macros_of_the_build(unit))
        before = os.path.join(self.root, 'before.cpp')
        with open(before, 'w') as f:
            f.write(''.join(declaration(n, x) for n in spaces for x in names
                            if taken('.'.join(n + (x,)), outermost=True)))
            f.write('#include "%s"\n' % unit)
        run = self.compile('-fsyntax-only', before)
        self.assertEqual(0, run.returncode, run.stderr)

        # Each name listed as looked up from a namespace is written unqualified within it.
        for namespace, listed in LOOKED_UP.items():
            n = tuple(namespace.split('::')) if namespace else ()
            written = set().union(*(xs for m, xs in uses.items() if m[:len(n)] == n))
            self.assertEqual(set(), set(listed - written), namespace or 'file scope')

    def test_a_package_named_below_its_outermost_name_as_anything_its_code_names_compiles(self):
        # Every name the generated code of a package writes, but those refused there, as a
        # namespace of the package's outermost one, as a package a.<name> would declare it: found
        # by none of the code's lookups from within the package's namespace.
        sources = self.generated_sources(EVERY_FORM)
        unit = os.path.join(self.root, 'all.cpp')
        with open(unit, 'w') as f:
            f.write(''.join('#include "%s"\n' % path for path in sources))
        macros = {name for name, _, _ in self.macros_of_the_build(unit)}
        written = set()
        for path in sources:
            with open(path) as f:
                written.update(re.findall(r'\b[A-Za-z_]\w*', f.read()))
        names = sorted(n for n in written - macros - {'p', 'V1_0'}
                       if why_reserved(n) is None and why_hides_c_type(n, IN_NAMESPACE) is None)
        self.assertIn('android', names)
        beside = os.path.join(self.root, 'beside.h')
        with open(beside, 'w') as f:
            f.write('namespace p {\n%s}\n' % ''.join('namespace %s {}\n' % n for n in names))
        run = self.compile('-fsyntax-only', '-include', beside, *sources)
        self.assertEqual(0, run.returncode, run.stderr)

    def test_what_every_build_configuration_defines_is_refused(self):
        if 'HIDL_GEN_CXX_FLAGS_DEBUG' not in os.environ:
            self.skipTest('the build gives its build types\' flags (HIDL_GEN_CXX_FLAGS_<TYPE>)')
        for preset, flags in preset_flags().items():
            with self.subTest(preset):
                self.assertIsNotNone(flags, 'the flags of the build type of preset %s' % preset)
                self.assertEqual([], [name for name, called in defined(flags)
                                      if taken(name, called)])


if __name__ == '__main__':
    unittest.main()
