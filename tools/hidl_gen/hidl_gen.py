#!/usr/bin/env python3
"""Generates the C++ of one HIDL package from its definition files and hash list.

Passes: parse (syntax.py), resolve, evaluate constants and validate (resolve.py), emit (emit_*.py).
For each interface: the interface class (I*.h), IHw*.h, the proxy (BpHw*.h), the stub (BnHw*.h),
the passthrough wrapper (Bs*.h) and one unit (*All.cpp) with their bodies and load-time entries.
For the package: types.h/types.cpp, PackageLoad.cpp, and Testing.h for its tests. The bodies are
thin: the logic lives in <hidl_machinery/Machinery.h>.

With --describe, writes instead what the build needs to know (files read, files written, packages
depended on) as a CMake script.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emit_interface import hw_header, interface_header  # noqa: E402
from emit_proxy import proxy_header  # noqa: E402
from emit_stub import stub_header  # noqa: E402
from emit_testing import testing_header  # noqa: E402
from emit_types import types_header, types_source  # noqa: E402
from emit_unit import package_load, unit_source  # noqa: E402
from emit_wrapper import wrapper_header  # noqa: E402
from cpp import interface_files, package_files  # noqa: E402
from model import BASE_PACKAGE  # noqa: E402
from resolve import Universe  # noqa: E402
from syntax import HalError  # noqa: E402


PACKAGE_EMITTERS = {'types.h': types_header, 'types.cpp': types_source,
                    'PackageLoad.cpp': package_load, 'Testing.h': testing_header}
INTERFACE_EMITTERS = {'interface': interface_header, 'hw': hw_header, 'proxy': proxy_header,
                      'stub': stub_header, 'wrapper': wrapper_header, 'unit': unit_source}


def artifacts(pkg):
    """{file name: function making its text}, in a stable order: the types first, the
    interfaces', then the package's load-time entries and test header."""
    whole = {name: lambda make=PACKAGE_EMITTERS[name]: make(pkg) for name in package_files(pkg)}
    out = {name: whole.pop(name) for name in ('types.h', 'types.cpp')}
    for it in pkg.interface_order:
        for role, name in interface_files(it).items():
            out[name] = lambda it=it, make=INTERFACE_EMITTERS[role]: make(it)
    out.update(whole)
    return out


def generate(pkg, out_root):
    out = os.path.join(out_root, pkg.include_dir())
    os.makedirs(out, exist_ok=True)
    for name, make in artifacts(pkg).items():
        write_if_changed(os.path.join(out, name), make())


def describe(universe, pkg, out_root):
    """What the build needs to know, as a CMake script: every file the generation reads (this
    package's and those of the packages it names, through to the base), the files it writes, and
    the packages to link with."""
    out = os.path.join(out_root, pkg.include_dir())
    names = list(artifacts(pkg))
    inputs = [f for p in universe.packages.values() for f in p.files]
    deps = [d.fqname for d in pkg.deps if d.fqname != BASE_PACKAGE]
    headers = ['types.h'] + [it.name + '.h' for it in pkg.interface_order]

    def cmake_list(var, items):
        return 'set(%s\n%s)\n' % (var, ''.join('  "%s"\n' % i for i in items))
    return (cmake_list('HIDL_INPUTS', sorted(set(inputs))) +
            cmake_list('HIDL_OUTPUTS', [os.path.join(out, n) for n in names]) +
            cmake_list('HIDL_SOURCES', [os.path.join(out, n) for n in names
                                        if n.endswith('.cpp')]) +
            cmake_list('HIDL_HEADERS', ['%s/%s' % (pkg.include_dir(), h) for h in headers]) +
            cmake_list('HIDL_DEPS', deps))


def write_if_changed(path, text):
    # An unchanged file keeps its time stamp, so nothing built from it is rebuilt.
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    with open(path, 'w') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--package', required=True, help='fully qualified name, e.g. a.b.c@1.0')
    ap.add_argument('--dir', required=True, help='directory of the package\'s .hal files')
    ap.add_argument('--root', action='append', default=[],
                    help='directory searched for imported packages (repeatable)')
    ap.add_argument('--out', required=True, help='output root; files go to <out>/<a/b/c>/<1.0>')
    ap.add_argument('--describe', metavar='FILE',
                    help='write the build description to FILE instead of generating')
    args = ap.parse_args()
    try:
        universe = Universe(args.root)
        pkg = universe.package(args.package, os.path.abspath(args.dir))
        if args.describe:
            os.makedirs(os.path.dirname(os.path.abspath(args.describe)), exist_ok=True)
            write_if_changed(args.describe, describe(universe, pkg, args.out))
        else:
            generate(pkg, args.out)
    except HalError as e:
        return fail(e)
    except RecursionError:
        # Past the nesting the parser bounds, chains of declarations each naming the next.
        return fail('%s: definitions of %s nest too deeply' % (args.dir, args.package))
    except OSError as e:
        return fail('%s: %s' % (e.filename or args.dir, e.strerror))
    return 0


def fail(message):
    sys.stderr.write('hidl_gen: error: %s\n' % message)
    return 1


if __name__ == '__main__':
    sys.exit(main())
