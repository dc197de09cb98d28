"""GetThumbnail of 500 thumbnails of 20 KB, then every buffer's bytes read
from Python, beside the interpreter's own sqlite3 module running the same
SELECT on the same file and collecting the blobs as byte strings, in one run,
interleaved (the order swapped every round). Both read inside a transaction
they hold open, as the module always does.

Goal: the module's median at most 1.2x the stdlib's. Also printed: the pages
each side faults in per call (on the calling thread and on the module's
worker), and what one call costs when it finds the worker parked (as every
module turn here does, the stdlib having run meanwhile) against one made
straight after another.
    PYTHONPATH=build/python3 python3 bench/thumbnail_bench.py
    PYTHONPATH=build/python2 python2.7 bench/thumbnail_bench.py
"""
from __future__ import print_function

import os
import random
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bs  # noqa: E402
import PyDBAccessMgr as dbam  # noqa: E402

COUNT = 500
SIZE = 20 * 1024
ROUNDS = 31
DB_KIND_THUMBNAIL = 1


def main():
    folder = tempfile.mkdtemp(prefix="dbaccess-bench-")
    path = os.path.join(folder, u"thumbs.db")
    mgr = dbam.PyDBAccessMgr(1)
    try:
        assert mgr.CreateDB(path, DB_KIND_THUMBNAIL) == 1
        rnd = random.Random(1)
        images = {}
        for clip in range(1, COUNT + 1):
            data = bytes(bytearray(rnd.getrandbits(8) for _ in range(SIZE)))
            images[clip] = data
            buf = dbam.new_IEncodeBuffer(data)
            assert mgr.UpdateThumbnail(clip, u"sRGB", 160, 90, u"High", buf) == 1
            dbam.delete_IEncodeBuffer(buf)
        mgr.Sync()
        ids = list(range(1, COUNT + 1))
        get_bytes = dbam.IEncodeBuffer_GetBytes

        def module():
            infos = mgr.GetThumbnail(ids)
            blobs = [get_bytes(infos.GetThumbnailInfo(clip).pIEncodeBuffer) for clip in ids]
            mgr.FreePyThumbnailInfoMgr(infos)
            return blobs

        conn = sqlite3.connect(path)
        conn.isolation_level = None
        conn.execute("BEGIN")
        sql = "SELECT * FROM Thumbnail WHERE ImageID IN(%s)" % ",".join(str(i) for i in ids)
        blob_column = [d[0] for d in conn.execute(sql + " LIMIT 0").description].index("JpegRawData")

        def stdlib():
            return [bytes(row[blob_column]) for row in conn.execute(sql)]

        assert module() == [images[i] for i in ids]
        assert stdlib() == [images[i] for i in ids]
        clock = bs._clock
        mod, ref = [], []
        faults = {module: ([], []), stdlib: ([], [])}
        sides = ((module, mod), (stdlib, ref))
        for r in range(ROUNDS):
            for fn, samples in (sides if r % 2 == 0 else sides[::-1]):
                f0 = bs.thread_faults()
                t0 = clock()
                fn()
                samples.append((clock() - t0) * 1e3)
                caller, others = bs.fault_split(f0, bs.thread_faults())
                faults[fn][0].append(caller)
                faults[fn][1].append(others)
        # One short call (a row lookup) after the stdlib's turn, then another
        # straight after it.
        parked, hot = [], []
        for r in range(ROUNDS):
            stdlib()
            t0 = clock()
            mgr.IsThumbnailExist(1)
            t1 = clock()
            mgr.IsThumbnailExist(1)
            t2 = clock()
            parked.append((t1 - t0) * 1e6)
            hot.append((t2 - t1) * 1e6)
        m, s = bs.median(mod), bs.median(ref)
        print("Python %d.%d, %d thumbnails of %d KB" % (sys.version_info[0], sys.version_info[1],
                                                        COUNT, SIZE // 1024))
        print("%-44s median %8.2f ms   min %8.2f ms" % ("GetThumbnail + bytes (module)", m, min(mod)))
        print("%-44s median %8.2f ms   min %8.2f ms" % ("same SELECT, blobs (stdlib sqlite3)", s,
                                                         min(ref)))
        print("pages faulted in per call: module %d on the caller + %d on the worker, "
              "stdlib %d" % (bs.median(faults[module][0]), bs.median(faults[module][1]),
                             bs.median(faults[stdlib][0]) + bs.median(faults[stdlib][1])))
        print("one short call: %.1f us after the stdlib's turn, %.1f us straight after another"
              % (bs.median(parked), bs.median(hot)))
        print("ratio %.2fx  (goal <= 1.2x)   load %s" % (m / s, bs.load()))
        conn.execute("COMMIT")
        conn.close()
    finally:
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
