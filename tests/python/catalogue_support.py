# -*- coding: utf-8 -*-
"""Fixtures for the catalogue tests: a manager and a temporary folder per test,
and read-only inspection of the files with the interpreter's sqlite3 module."""
from __future__ import print_function

import contextlib
import os
import shutil
import sqlite3
import tempfile
import unittest

import PyDBAccessMgr as dbam


def fs_path(path):
    """A path for the interpreter's own file functions: Python 2.7 encodes
    unicode paths with the locale's codec (ASCII in the C locale), while the
    module always stores UTF-8 names."""
    if bytes is str and not isinstance(path, bytes):
        return path.encode("utf-8")
    return path


class CatalogueTestCase(unittest.TestCase):
    if not hasattr(unittest.TestCase, "subTest"):  # Python 2.7
        @contextlib.contextmanager
        def subTest(self, **params):
            yield

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dbaccess-test-")
        self.mgr = dbam.PyDBAccessMgr(1)

    def tearDown(self):
        self.mgr.Destroy()
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name=u"project.db"):
        return os.path.join(self.folder, name)

    def new_catalogue(self, name=u"project.db"):
        p = self.path(name)
        self.assertEqual(self.mgr.CreateDB(p, 0), 1)
        return p

    @contextlib.contextmanager
    def inspect(self, path):
        conn = sqlite3.connect(path)
        try:
            yield conn
        finally:
            conn.close()

    def query(self, path, sql, *params):
        with self.inspect(path) as conn:
            return conn.execute(sql, params).fetchall()

    def execute(self, path, *statements):
        with self.inspect(path) as conn:
            for s in statements:
                conn.execute(s)
            conn.commit()
