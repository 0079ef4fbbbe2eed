"""Name resolution, enum widths, constants and the forms the generator refuses."""

import unittest

from halfixture import PackageCase
from model import Scalar


def arg_type(pkg, iface, method, index=0):
    it = pkg.interfaces[iface]
    return next(m for m in it.methods if m.name == method).args[index].type


class EnumWidthTest(PackageCase):
    """A bitfield or field of an enum has the enum's width wherever the enum is declared."""

    def test_bitfield_takes_the_base_of_its_enum(self):
        cases = [
            ('in types.hal', 'uint8_t', {
                'p@1.0/types.hal': 'package p@1.0;\nenum E : uint8_t { A = 1, };\n',
                'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo { f(bitfield<E> m); };\n'}),
            ('64-bit', 'uint64_t', {
                'p@1.0/types.hal': 'package p@1.0;\nenum E : uint64_t { A = 1, };\n',
                'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo { f(bitfield<E> m); };\n'}),
            ('nested in the interface', 'uint8_t', {
                'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo {\n'
                                  '  f(bitfield<E> m);\n  enum E : uint8_t { A = 1, };\n};\n'}),
            ('through an enum extending it', 'int16_t', {
                'p@1.0/types.hal': 'package p@1.0;\nenum F : E { B, };\n'
                                   'enum E : int16_t { A = 1, };\n',
                'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo { f(bitfield<F> m); };\n'}),
        ]
        for label, base, files in cases:
            with self.subTest(label):
                self.setUp()
                t = arg_type(self.load(files), 'IFoo', 'f')
                self.assertIsInstance(t, Scalar)
                self.assertEqual(base, t.name)

    def test_record_before_its_enum_keeps_the_enum_width(self):
        pkg = self.load({'p@1.0/types.hal': 'package p@1.0;\n'
                         'struct S { bitfield<E> mask; E one; uint8_t after; };\n'
                         'enum E : uint8_t { A = 1, };\n'})
        s = pkg.types['S']
        self.assertEqual([0, 1, 2], [f.offset for f in s.fields])
        self.assertEqual(3, s.size)

    def test_generated_writer_uses_the_enum_width(self):
        out = self.generate({
            'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo {\n'
                              '  f(bitfield<E> m);\n  enum E : uint8_t { A = 1, };\n};\n'})
        self.assertIn('f(uint8_t a_m)', out['IFoo.h'])


class ImportTest(PackageCase):
    def test_short_import_of_another_version_of_the_package(self):
        pkg = self.load({
            'p@1.1/IBar.hal': 'package p@1.1;\nimport @1.0::IFoo;\n'
                              'interface IBar extends IFoo { g(IFoo.Mode m); };\n',
            'p@1.0/IFoo.hal': 'package p@1.0;\n'
                              'interface IFoo { enum Mode : int8_t { X, }; f(); };\n'})
        bar = pkg.interfaces['IBar']
        self.assertEqual('p@1.0::IFoo', bar.parent.descriptor())
        self.assertEqual('::p::V1_0::IFoo::Mode', arg_type(pkg, 'IBar', 'g').decl.cpp_name())


class ConstantTest(PackageCase):
    def enum_values(self, body, base='int32_t'):
        pkg = self.load({'p@1.0/types.hal': 'package p@1.0;\nenum E : %s {\n%s\n};\n'
                         % (base, body)})
        return dict(pkg.types['E'].all_values())

    def test_expressions_follow_c_rules(self):
        cases = [
            ('A = 1 + 2 * 3', 7), ('A = (1 + 2) * 3', 9), ('A = 1 << 4 | 1', 17),
            ('A = -7 / 2', -3), ('A = -7 % 2', -1), ('A = ~0 & 0xff', 255),
            ('A = 1 < 2 ? 10 : 20', 10), ('A = 2 == 2 && 0 || 1', 1), ('A = !5', 0),
            ('A = 0x10u + 010', 24), ('A = true + 1', 2),
        ]
        for body, want in cases:
            with self.subTest(body):
                self.setUp()
                self.assertEqual(want, self.enum_values(body)['A'])

    def test_values_count_on_and_may_name_earlier_ones(self):
        self.assertEqual({'A': 5, 'B': 6, 'C': 12, 'D': 13},
                         self.enum_values('A = 5, B, C = A + B + 1, D'))

    def test_value_naming_another_enums_constant(self):
        out = self.generate({'p@1.0/types.hal': 'package p@1.0;\n'
                             'enum F : int32_t { X = 3, Y = 8, };\n'
                             'enum E : int32_t { P = F:X, Q = F:Y * 2, };\n'})
        self.assertIn('P = 3,', out['types.h'])
        self.assertIn('Q = 16,', out['types.h'])

    def test_array_size_naming_a_constant(self):
        pkg = self.load({'p@1.0/types.hal': 'package p@1.0;\n'
                         'enum A : int32_t { X = 2, Y = 6, };\n'
                         'struct S { int32_t[A:Y] v; uint8_t[A:X + 1][2] w; };\n'})
        v, w = [f.type for f in pkg.types['S'].fields]
        self.assertEqual([6], v.dims)
        self.assertEqual([3, 2], w.dims)
        self.assertEqual(32, pkg.types['S'].size)

    def test_largest_values_of_each_width(self):
        out = self.generate({'p@1.0/types.hal': 'package p@1.0;\n'
                             'enum U : uint64_t { MAX = 0xffffffffffffffff, };\n'
                             'enum I : int64_t { MIN = -9223372036854775807 - 1, };\n'
                             'enum W : uint32_t { TOP = 0xffffffff, };\n'})
        h = out['types.h']
        self.assertIn('MAX = 18446744073709551615ull,', h)
        self.assertIn('MIN = (-9223372036854775807 - 1),', h)
        self.assertIn('TOP = 4294967295u,', h)

    def test_bad_constants_are_refused_where_they_stand(self):
        cases = [
            ('code in an array size', 'struct S {\n  uint8_t[__import__("os").getpid()] v;\n};\n',
             r"^p/1\.0/types\.hal:3: expected '\]', found '\('"),
            ('bare name in an array size', 'struct S {\n  uint8_t[N] v;\n};\n',
             r'^p/1\.0/types\.hal:3: N names no constant'),
            ('zero array size', 'struct S {\n  uint8_t[4 - 4] v;\n};\n',
             r'^p/1\.0/types\.hal:3: array size 0 is not positive'),
            ('value out of range', 'enum E : uint8_t {\n  A = 256,\n};\n',
             r'^p/1\.0/types\.hal:3: E\.A = 256 does not fit uint8_t'),
            ('implicit value out of range', 'enum E : int8_t { A = 127, B };\n',
             r'E\.B = 128 does not fit int8_t'),
            ('division by zero', 'enum E : int8_t { A = 1 / 0, };\n', r'division by zero'),
            ('unknown value', 'enum E : int8_t { A = B, };\n',
             r'B is no earlier value of this enum'),
            ('value of no enum', 'struct T { int8_t x; };\nenum E : int8_t { A = T:x, };\n',
             r'T is no enum'),
            ('enums naming each other', 'enum E : int8_t { A = F:B, };\n'
                                        'enum F : int8_t { B = E:A, };\n',
             r'depends on itself'),
            ('floating base', 'enum E : float { A, };\n', r'base must be an integer'),
        ]
        for label, text, pattern in cases:
            with self.subTest(label):
                self.setUp()
                self.assertRefused({'p@1.0/types.hal': 'package p@1.0;\n' + text}, pattern)


class RefusedFormsTest(PackageCase):
    def test_interfaces_only_cross_one_at_a_time(self):
        cases = [
            ('vector', 'interface IFoo {\n  f(vec<IFoo> all);\n};\n',
             r'^p/1\.0/IFoo\.hal:3: vectors of interfaces \(IFoo\) are not supported'),
            ('array', 'interface IFoo {\n  f(IFoo[2] two);\n};\n',
             r'^p/1\.0/IFoo\.hal:3: arrays of interfaces \(IFoo\) are not supported'),
        ]
        for label, text, pattern in cases:
            with self.subTest(label):
                self.setUp()
                self.assertRefused({'p@1.0/IFoo.hal': 'package p@1.0;\n' + text}, pattern)


if __name__ == '__main__':
    unittest.main()
