"""Small packages written to a temporary tree, loaded and generated as the build does."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
# Where the base interface's definition lies.
BASE_ROOT = os.path.join(HERE, '..', '..', '..', 'platform', 'libhidl', 'interfaces')

import hidl_gen  # noqa: E402
from resolve import Universe  # noqa: E402
from syntax import HalError  # noqa: E402


class PackageCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='hidl_gen_test_')
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, files):
        """files: {'a.b@1.0/IFoo.hal': text or bytes}; each package gets a current.txt with a
        hash for each definition file's interface unless one is given."""
        dirs = {}
        for key, text in files.items():
            fq, name = key.split('/')
            pkg, ver = fq.split('@')
            d = os.path.join(self.root, pkg, ver)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, name), 'wb' if isinstance(text, bytes) else 'w') as f:
                f.write(text)
            dirs.setdefault(fq, d)
        for fq, d in dirs.items():
            path = os.path.join(d, 'current.txt')
            if not os.path.exists(path):
                with open(path, 'w') as f:
                    for n in sorted(os.listdir(d)):
                        if re.fullmatch(r'\w+\.hal', n):
                            f.write('%s %s::%s\n' % ('ab' * 32, fq, n[:-4]))
        return dirs

    def load(self, files, fq=None):
        """Loads package fq (the first one named) and answers its model."""
        dirs = self.write(files)
        fq = fq or next(iter(files)).split('/')[0]
        return Universe([self.root, BASE_ROOT]).package(fq, dirs[fq])

    def generate(self, files, fq=None):
        """Generates package fq; answers {file name: text}."""
        pkg = self.load(files, fq)
        out = os.path.join(self.root, 'out')
        hidl_gen.generate(pkg, out)
        d = os.path.join(out, pkg.include_dir())
        result = {}
        for n in os.listdir(d):
            with open(os.path.join(d, n)) as f:
                result[n] = f.read()
        return result

    def assertRefused(self, files, pattern, fq=None):
        """Expects loading to fail with a message matching pattern (paths below the tree)."""
        with self.assertRaises(HalError) as cm:
            self.load(files, fq)
        msg = str(cm.exception).replace(self.root + '/', '')
        self.assertRegex(msg, pattern)
        return msg
