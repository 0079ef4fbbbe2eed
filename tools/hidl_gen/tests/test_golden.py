"""The generated code of the machinery's test packages against the copy checked in beside this
file, so that a change to the generator shows its effect as a diff.

After a deliberate change: HIDL_GEN_UPDATE_GOLDEN=1 python3 -m unittest test_golden, then review
and commit the diff of golden/."""

import difflib
import os
import shutil
import tempfile
import unittest

from halfixture import HERE
import hidl_gen
from resolve import Universe

REPO = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
ROOTS = [os.path.join(REPO, 'interfaces'), os.path.join(REPO, 'platform')]
PACKAGES = ['android.hidl.base@1.0', 'vendor.nuvex.hardware.machinerytest@1.0',
            'vendor.nuvex.hardware.machinerytestext@1.0', 'vendor.nuvex.hardware.machinerytestver@1.0', 'vendor.nuvex.hardware.machinerytestver@1.1',
            'vendor.nuvex.hardware.machinerytestver@1.2']
GOLDEN = os.path.join(HERE, 'golden')
SUFFIX = '.golden'  # kept apart from the tree's real sources


class GoldenTest(unittest.TestCase):
    def test_generated_code_matches_the_golden_copy(self):
        out = tempfile.mkdtemp(prefix='hidl_gen_golden_')
        self.addCleanup(shutil.rmtree, out)
        universe = Universe(ROOTS)
        update = os.environ.get('HIDL_GEN_UPDATE_GOLDEN') == '1'
        for fq in PACKAGES:
            pkg = universe.package(fq)
            hidl_gen.generate(pkg, out)
            made = os.path.join(out, pkg.include_dir())
            kept = os.path.join(GOLDEN, fq)
            if update:
                shutil.rmtree(kept, ignore_errors=True)
                os.makedirs(kept)
                for name in os.listdir(made):
                    shutil.copy(os.path.join(made, name), os.path.join(kept, name + SUFFIX))
                continue
            with self.subTest(fq):
                self.assertEqual(sorted(os.listdir(kept)),
                                 sorted(n + SUFFIX for n in os.listdir(made)))
                for name in sorted(os.listdir(made)):
                    with open(os.path.join(kept, name + SUFFIX)) as f:
                        want = f.read()
                    with open(os.path.join(made, name)) as f:
                        got = f.read()
                    if want != got:
                        diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                    'golden/%s/%s' % (fq, name), 'generated')
                        self.fail(''.join(diff))


if __name__ == '__main__':
    unittest.main()
