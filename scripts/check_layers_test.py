#!/usr/bin/env python3
"""check_layers.py on small trees: what it must catch and what it must let pass."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import check_layers  # noqa: E402


class CheckLayersTest(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix='tlv-layers-')
        self.addCleanup(shutil.rmtree, root, True)
        files = dict({'CMakeLists.txt': 'add_subdirectory(low)\nadd_subdirectory(mid)\n'
                                         'add_subdirectory(high)\n'}, **files)
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        return root

    def faults(self, files):
        root = self.tree(files)
        order = check_layers.layer_order(root)
        self.assertEqual(order, ['low', 'mid', 'high'])
        return check_layers.include_violations(root, order) + check_layers.link_violations(root, order)

    def test_includes_of_the_own_and_earlier_folders_pass(self):
        self.assertEqual(self.faults({
            'low/a.h': '#pragma once\n',
            'mid/b.cc': '#include "mid/b.h"\n#include "low/a.h"\n#include <vector>\n#include "gtest/gtest.h"\n',
            'high/c_test.cc': '#include "mid/b.h"\n',
            'mid/CMakeLists.txt': 'tlv_layer(mid tlv_low)\n',
        }), [])

    def test_an_include_of_a_later_folder_is_a_fault_in_any_file(self):
        for rel in ('low/a.cc', 'low/sub/a.h', 'low/a_test.cc', 'mid/b_helper.cc'):
            with self.subTest(rel):
                faults = self.faults({rel: '#include <string>\n  #  include "high/c.h"\n'})
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(rel + ':2:', faults[0])

    def test_linking_a_later_or_the_own_library_is_a_fault(self):
        for deps in ('tlv_high', 'tlv_mid'):
            with self.subTest(deps):
                faults = self.faults({'mid/CMakeLists.txt': f'tlv_layer(mid tlv_low {deps})\n'})
                self.assertEqual(len(faults), 1, faults)

    def test_the_repository_keeps_its_layers(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
        self.assertEqual(check_layers.main(['check_layers.py', root]), 0)


if __name__ == '__main__':
    unittest.main()
