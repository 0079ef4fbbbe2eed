"""The parse pass on its own with the syntax errors it refuses, and the resolve pass on whole
packages. The refusals that need a whole package are in test_refusals."""

import unittest

from halfixture import PackageCase
import syntax as S


def parse(text, path='p/1.0/IFoo.hal'):
    return S.Parser(path, text).parse()


class ParseTest(unittest.TestCase):
    def test_every_form_of_a_file(self):
        f = parse('''// comment
@annotation(x = "y", z = (1))
package a.b@1.2;

import c.d@1.0;
import c.d@1.0::types;
import c.d@1.0::IBar;
import @1.1::IFoo;
import ILocal;

/* A block comment. */
interface IFoo extends @1.1::IFoo {
    typedef vec<vec<uint8_t>> Rows;
    struct Inner { Rows rows; string[2][3] names; Mode mode; };
    enum Mode : uint8_t { A, B = A + 2, };
    oneway post(bitfield<Mode> mask, handle h);
    get(c.d@1.0::IBar.Kind kind) generates (vec<Inner> all, uint32_t count);
    @entry
    ping();
};
''')
        self.assertEqual('a.b@1.2', f.package)
        self.assertEqual([('c.d@1.0', None), ('c.d@1.0', 'types'), ('c.d@1.0', 'IBar'),
                          ('a.b@1.1', 'IFoo'), ('a.b@1.2', 'ILocal')],
                         [(i.package, i.name) for i in f.imports])
        it = f.interface
        self.assertEqual(('IFoo', 'a.b@1.1', 'IFoo'), (it.name, it.parent.package,
                                                        it.parent.name))
        self.assertEqual(['Rows', 'Inner', 'Mode'], [d.name for d in it.nested])
        rows, inner, mode = it.nested
        self.assertIsInstance(rows.type, S.VecRef)
        self.assertIsInstance(rows.type.elem, S.VecRef)
        names = inner.fields[1].type
        self.assertIsInstance(names, S.ArrayRef)
        self.assertEqual(2, len(names.dims))
        self.assertEqual(['A', 'B'], [v.name for v in mode.values])
        self.assertEqual([('post', True), ('get', False), ('ping', False)],
                         [(m.name, m.oneway) for m in it.methods])
        post, get, _ = it.methods
        self.assertIsInstance(post.args[0].type, S.BitfieldRef)
        self.assertIsInstance(post.args[1].type, S.HandleRef)
        self.assertEqual(('c.d@1.0', 'IBar.Kind'), (get.args[0].type.package,
                                                     get.args[0].type.name))
        self.assertEqual(['all', 'count'], [r.name for r in get.results])
        self.assertEqual(17, get.loc.line)

    def test_types_file(self):
        f = parse('package a@1.0;\nstruct S { int8_t x; };\nenum E : S.T { X };\n'
                  'typedef S Alias;\n', 'a/1.0/types.hal')
        self.assertIsNone(f.interface)
        self.assertEqual(['S', 'E', 'Alias'], [d.name for d in f.types])
        self.assertEqual('S.T', f.types[1].base.name)

    def test_syntax_errors_name_their_line(self):
        cases = [
            ('package a@1.0\ninterface IFoo {};\n', r":2: expected ';', found 'interface'"),
            ('package a@1.0;\ninterface IFoo {\n  oneway f() generates (int32_t x);\n};\n',
             r':3: oneway method f has results'),
            ('package a@1.0;\ninterface IFoo {};\ninterface IBar {};\n',
             r':3: a second interface in one file'),
            ('package a@1.0;\nunknown U {};\n', r":2: unsupported declaration 'unknown'"),
            ('package a@1.0;\n\n$\n', r":3: cannot read '\$"),
            ('package a@x;\n', r':1: expected a version after a@'),
            ('package a@1.0;\ninterface IFoo {\n  f(int32_t);\n};\n',
             r":3: expected a name, found '\)'"),
            ('package a@1.0;\nstruct S { vec<int8_t v; };\n', r":2: expected '>', found 'v'"),
            ('package a@1.0;\nenum E : int8_t { A = (1 + , };\n',
             r":2: expected a constant expression, found ','"),
            ('package a@1.0;\n@note(\n', r':2: unterminated annotation'),
        ]
        for text, pattern in cases:
            with self.subTest(text):
                with self.assertRaises(S.HalError) as cm:
                    parse(text)
                self.assertRegex(str(cm.exception), r'^p/1\.0/IFoo\.hal' + pattern)


class ResolveTest(PackageCase):
    """Names, parents and codes across the files of a package."""

    def test_names_resolve_from_the_innermost_scope(self):
        pkg = self.load({
            'p@1.0/types.hal': 'package p@1.0;\nenum Mode : int8_t { OUTER };\n',
            'p@1.0/IBase2.hal': 'package p@1.0;\n'
                                'interface IBase2 { enum Kind : int16_t { K }; };\n',
            'p@1.0/IFoo.hal': 'package p@1.0;\ninterface IFoo extends IBase2 {\n'
                              '  enum Mode : int32_t { INNER };\n'
                              '  struct S { Mode m; Kind k; types.Mode t; };\n  f(S s);\n};\n'})
        s = pkg.interfaces['IFoo'].nested['S']
        self.assertEqual(['::p::V1_0::IFoo::Mode', '::p::V1_0::IBase2::Kind', '::p::V1_0::Mode'],
                         [f.type.decl.cpp_name() for f in s.fields])
        self.assertEqual([0, 4, 6], [f.offset for f in s.fields])

    def test_interface_as_a_type_is_the_base_interface(self):
        pkg = self.load({'p@1.0/IFoo.hal': 'package p@1.0;\n'
                         'interface IFoo { f(interface token) generates (interface back); };\n'})
        f = pkg.interfaces['IFoo'].methods[0]
        self.assertEqual(['android.hidl.base@1.0::IBase'] * 2,
                         [p.type.interface().descriptor() for p in f.args + f.results])

    def test_codes_continue_the_parents_and_the_order_follows_current_txt(self):
        pkg = self.load({
            'p@1.0/IA.hal': 'package p@1.0;\ninterface IA { a1(); a2(); };\n',
            'p@1.0/IB.hal': 'package p@1.0;\ninterface IB extends IA { b1(); };\n',
            'p@1.0/current.txt': '%s p@1.0::IB\n%s p@1.0::IA\n' % ('1' * 64, '2' * 64)})
        self.assertEqual(['IB', 'IA'], [i.name for i in pkg.interface_order])
        self.assertEqual([('a1', 1), ('a2', 2), ('b1', 3)],
                         [(m.name, m.code) for m in pkg.interfaces['IB'].all_methods()])
        base = pkg.interfaces['IA'].parent
        self.assertTrue(base.is_base())
        # The base's operations in the order of their slots; the death links, which never cross
        # the wire, take no code, and the others keep theirs.
        self.assertEqual([('interfaceChain', 0x0f000001), ('debug', 0x0f000002),
                          ('interfaceDescriptor', 0x0f000003), ('getHashChain', 0x0f000004),
                          ('setHALInstrumentation', 0x0f000005), ('linkToDeath', 0),
                          ('ping', 0x0f000006), ('getDebugInfo', 0x0f000007),
                          ('notifySyspropsChanged', 0x0f000008), ('unlinkToDeath', 0)],
                         [(m.name, m.code) for m in base.methods])


if __name__ == '__main__':
    unittest.main()
