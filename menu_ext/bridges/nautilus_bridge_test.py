#!/usr/bin/python3
"""The nautilus-python and nemo-python extensions that registration writes,
loaded with the real introspection data of Nautilus 4.0 and Nemo 3.0: the
menu item trees for a selection and for a folder background, and a click
that reaches the hub.

usage: nautilus_bridge_test.py MENUVINE_DLL REG_EXE ICON_FOLDER
"""
import ctypes
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LIBRARY, REG_EXE, ICON_FOLDER = sys.argv[1:4]
del sys.argv[1:4]

SANDBOX = tempfile.mkdtemp(prefix='tovu-nautilus-')
for name, sub in (('HOME', ''), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                  ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'run'), ('TMPDIR', 'tmp')):
    path = os.path.join(SANDBOX, sub)
    os.makedirs(path, mode=0o700, exist_ok=True)
    os.environ[name] = path

import gi  # noqa: E402
gi.require_version('Gio', '2.0')
from gi.repository import Gio  # noqa: E402


class FileInfo:
    """What the file managers hand to get_file_items: only the location."""

    def __init__(self, path):
        self.path = path

    def get_location(self):
        return Gio.File.new_for_path(self.path)


def load(path, name):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def tree(items):
    out = []
    for item in items:
        sub = item.props.menu
        out.append((item.props.label, tree(sub.get_items()) if sub else None))
    return out


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = os.path.join(SANDBOX, 'Tovu Soft')
        os.makedirs(cls.install)
        cls.library = os.path.join(cls.install, 'Menuvine.dll')
        shutil.copy(LIBRARY, cls.library)
        shutil.copytree(ICON_FOLDER, os.path.join(cls.install, 'icon'))
        cls.hub = os.path.join(cls.install, 'Velmora.exe')
        with open(cls.hub, 'w') as f:
            f.write('#!/bin/sh\n{ printf "%%s\\n" "$PWD"; for a in "$@"; do printf "%%s\\n" "$a"; '
                    'done; } > "%s.tmp"\nmv "%s.tmp" "%s.args"\n' % (cls.hub, cls.hub, cls.hub))
        os.chmod(cls.hub, 0o755)
        subprocess.run([REG_EXE, 'add', 'HKCU\\Software\\TOVUINFO', '/v', 'InstallPath',
                        '/t', 'REG_SZ', '/d', cls.install + '/', '/f'], check=True,
                       stdout=subprocess.DEVNULL)
        cls.dll = ctypes.CDLL(cls.library)
        assert cls.dll.DllRegisterServer() == 0
        data = os.environ['XDG_DATA_HOME']
        cls.nautilus_file = os.path.join(data, 'nautilus-python/extensions/menuvine_nautilus.py')
        cls.nemo_file = os.path.join(data, 'nemo-python/extensions/menuvine_nemo.py')
        cls.files = os.path.join(SANDBOX, 'my files')
        os.makedirs(cls.files)
        cls.selection = []
        for name in ('a report.pdf', 'b c.pdf'):
            path = os.path.join(cls.files, name)
            open(path, 'w').close()
            cls.selection.append(path)

    def hub_args(self):
        path = self.hub + '.args'
        for _ in range(600):
            if os.path.exists(path):
                with open(path, 'rb') as f:
                    lines = [os.fsdecode(line) for line in f.read().splitlines()]
                os.remove(path)
                return lines
            time.sleep(0.05)
        self.fail('the hub was not started')

    def test_nautilus_file_menu_and_click(self):
        module = load(self.nautilus_file, 'menuvine_nautilus')
        from gi.repository import Nautilus
        provider = module.MenuvineMenuProvider()
        self.assertIsInstance(provider, Nautilus.MenuProvider)
        items = provider.get_file_items([FileInfo(p) for p in self.selection])
        self.assertTrue(all(isinstance(i, Nautilus.MenuItem) for i in items))
        # The leading separator of the description file is dropped.
        labels = tree(items)
        self.assertEqual(labels[0][0], 'PDF工具')
        self.assertEqual([c[0] for c in labels[0][1]][:4],
                         ['PDF转Word', 'PDF转Excel', 'PDF转PPT', 'PDF转图片'])
        self.assertEqual(labels[-1], ('文件加密', None))
        self.assertTrue(items[0].props.icon.endswith('/icon/pdf.ico'))

        items[0].props.menu.get_items()[1].activate()
        args = self.hub_args()
        self.assertEqual(args[1:], ['-t=dispatch', '-o=pdf2excel',
                                    '-l=' + ''.join(p + '?' for p in self.selection)])

    def test_nautilus_names_that_are_not_utf8_or_hold_question_marks(self):
        module = load(self.nautilus_file, 'menuvine_nautilus_names')
        provider = module.MenuvineMenuProvider()
        odd = os.path.join(os.fsencode(self.files), b'caf\xe9 q?50%.pdf')
        open(odd, 'w').close()
        items = provider.get_file_items([FileInfo(os.fsdecode(odd))])
        items[0].props.menu.get_items()[1].activate()
        args = self.hub_args()
        self.assertEqual(args[1:], ['-t=dispatch', '-o=pdf2excel',
                                    '-l=' + os.fsdecode(odd).replace('%', '%25')
                                    .replace('?', '%3F') + '?'])

    def test_nautilus_folder_first_and_background(self):
        module = load(self.nautilus_file, 'menuvine_nautilus_bg')
        provider = module.MenuvineMenuProvider()
        self.assertEqual(provider.get_file_items([FileInfo(self.files)]), [])
        items = provider.get_background_items(FileInfo(self.files))
        self.assertEqual([i.props.label for i in items], ['大文件搬家', 'C盘清理'])
        items[1].activate()
        self.assertEqual(self.hub_args(), [self.files, '-o=c_clearup', '-t=dispatch'])

    def test_nemo_file_menu(self):
        module = load(self.nemo_file, 'menuvine_nemo')
        from gi.repository import Nemo
        provider = module.MenuvineMenuProvider()
        items = provider.get_file_items(None, [FileInfo(self.selection[0])])
        self.assertTrue(all(isinstance(i, Nemo.MenuItem) for i in items))
        self.assertEqual(tree(items)[0][0], 'PDF工具')

    def test_zz_removal_takes_the_bridges(self):
        self.assertEqual(self.dll.DllUnregisterServer(), 0)
        self.assertFalse(os.path.exists(self.nautilus_file))
        self.assertFalse(os.path.exists(self.nemo_file))


if __name__ == '__main__':
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(SANDBOX, ignore_errors=True)
