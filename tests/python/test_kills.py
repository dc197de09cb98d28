# Kills during composite operations and bulk writes: the harness's checks,
# and a short run over every operation (the long run is `./run kills`).
import os
import shutil
import sqlite3
import tempfile
import unittest

import kill_support as ks
from dbtest_support import TestCase

CLIPS = 300  # a small project keeps the short run fast


def damage_pages(path):
    with open(ks.fs(path), "r+b") as f:
        f.seek(4096)
        f.write(b"\xff" * 8192)


class KillTestCase(TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="dbaccess-kills-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.harness = ks.Harness(os.path.join(self.root, u"h"), clips=CLIPS)
        self.addCleanup(self.harness.close)

    def assertNoFaults(self, figures):
        self.assertEqual(figures.failures, [], figures.table() + "\n" +
                         "\n".join("%s %s seed %d: %s" % f for f in figures.failures))


class CheckTest(KillTestCase):
    """The checks after a kill find each kind of fault: shown on the files of
    an uninterrupted export, changed the way a fault would leave them."""

    def edit(self, path, *statements):
        conn = sqlite3.connect(ks.fs(path))
        try:
            for s in statements:
                conn.execute(s)
            conn.commit()
        finally:
            conn.close()

    def check_cases(self, name, cases):
        """Each case changes a copy of the finished run's files and names the
        faults the checks must report for it."""
        run = os.path.join(self.harness.root, u"run")
        for label, change, completed, expected in cases:
            with self.subTest(case=label):
                folder = os.path.join(self.root, u"case")
                if os.path.exists(ks.fs(folder)):
                    shutil.rmtree(ks.fs(folder))
                shutil.copytree(ks.fs(run), ks.fs(folder))
                if change:
                    change(folder)
                self.harness.figures = ks.Figures()
                self.harness.inspect(name, folder, completed, completed, 0)
                self.assertEqual([f[1] for f in self.harness.figures.failures], expected,
                                 self.harness.figures.failures)

    def test_each_fault_is_found(self):
        name = "ExportWholeDB"
        self.harness.measure(name)  # leaves the run folder as a finished run left it
        names = self.harness.names()
        project = names["project"]
        export = names["export"]

        cases = (
            # label, change, completed, expected faults
            ("as finished", None, True, []),
            ("export cut short", lambda f: self.edit(os.path.join(f, export),
                                                     "DELETE FROM Video WHERE id_local % 2 = 0"),
             False, ["false_complete"]),
            ("cut short and refused", lambda f: self.edit(os.path.join(f, export),
                                                          "DELETE FROM Video WHERE id_local % 2 = 0",
                                                          "DELETE FROM VariableTable WHERE Name = 'DB_GUID'"),
             False, []),
            ("completed call without its file", lambda f: os.remove(ks.fs(os.path.join(f, export))),
             True, ["lost"]),
            ("acknowledged write undone", lambda f: self.edit(
                os.path.join(f, project), "UPDATE VariableTable SET Value = 'x' WHERE Name = 'ALL_BOOKMARKS'"),
             False, ["lost"]),
            ("project damaged", lambda f: damage_pages(os.path.join(f, project)), False, ["damaged"]),
        )
        self.check_cases(name, cases)

    def test_thumbnail_faults_are_found(self):
        name = "UpdateThumbnail(many)"
        self.harness.measure(name)
        thumbs = self.harness.names()["thumbs_db"]

        cases = (
            # label, change, completed, expected faults
            ("as finished", None, True, []),
            ("half written", lambda f: self.edit(os.path.join(f, thumbs),
                                                 "UPDATE Thumbnail SET Quality = 'Low' WHERE ImageID > 200"),
             False, ["lost"]),
            ("sizes disagree", lambda f: self.edit(os.path.join(f, thumbs),
                                                   "UPDATE Thumbnail SET JpegSize = 5 WHERE ImageID = 7"),
             False, ["damaged"]),
            ("file damaged", lambda f: damage_pages(os.path.join(f, thumbs)), False, ["damaged"]),
        )
        self.check_cases(name, cases)


class ShortKillRun(KillTestCase):
    def test_new_catalogues_cut_short_are_never_taken_for_complete(self):
        # Points inside the copies themselves (the first three quarters of
        # the course are the operation).
        for name in ("ExportWholeDB", "ExportEffectDB", "SeparateDBByClip"):
            for seed, point in ((11, 0.2), (12, 0.5)):
                self.harness.kill_once(name, seed, point)
        self.assertNoFaults(self.harness.figures)
        self.assertEqual(self.harness.figures.totals()["kills"], 6)

    def test_one_kill_during_every_operation(self):
        names = [o[0] for o in ks.OPERATIONS]
        figures = self.harness.kills(names, 1, seed=20261224)
        self.assertNoFaults(figures)
        self.assertEqual(sorted(figures.per_op), sorted(names))
        self.assertEqual(figures.totals()["kills"], len(names))


if __name__ == "__main__":
    unittest.main()
