# -*- coding: utf-8 -*-
"""End-to-end tour of the database access module.

Creates a project catalogue in a temporary folder, stores and reads back the
project's named values, syncs, closes, reopens and validates it. AsyncSync is
queued through the asynchronous path and, having no result group, delivers
nothing to the callback (the list of events stays empty).

Run with the build's folder on the path, e.g.
    PYTHONPATH=build/python3 python3 examples/quickstart.py
"""
from __future__ import print_function

import os
import shutil
import sys
import tempfile
import threading

import PyDBAccessMgr as dbam


def main():
    folder = tempfile.mkdtemp(prefix="dbaccess-quickstart-")
    path = os.path.join(folder, u"project.db")
    events = []
    done = threading.Event()

    def on_event(*args):
        events.append(args)
        done.set()

    mgr = dbam.PyDBAccessMgr(1)
    try:
        mgr.SetPyCallback(on_event)

        print("CreateDB ->", mgr.CreateDB(path, 0))
        print("GUID      ->", mgr.GetDBGUID())

        mgr.UpdateBackupDBPath(u"/backups/proj\u00e9ct's copy")
        mgr.SetAllBookmarksToDB(u"bookmarks: \U0001F3AC first cut")
        mgr.SetProductVersion(u"2.0")
        mgr.SetPlaylistOrderList(u"3,1,2")
        mgr.SetPlaylistFocusID(7)
        mgr.SetLibraryFocusID(9)
        mgr.SetIsPackedPrj(1)
        mgr.SetVCacheFilePath(u"/cache/video")
        mgr.UpdateSettingData(dbam.GLOBAL_SETTING, u'{"theme": "dark"}')

        print("Sync      ->", mgr.Sync())
        print("AsyncSync ->", mgr.AsyncSync(), "(delivers nothing: no result group)")
        print("CloseDB   ->", mgr.CloseDB())
        print("OpenDB    ->", mgr.OpenDB(path))
        print("IsDBValid ->", mgr.IsDBValid(), "(0 means valid)")

        for name in ("GetBackupDBPath", "GetAllBookmarksFromDB", "GetProductVersion",
                     "GetPlaylistOrderList", "GetPlaylistFocusID", "GetLibraryFocusID",
                     "GetIsPackedPrj", "GetVCacheFilePath", "GetACacheFilePath"):
            print("%-22s-> %r" % (name, getattr(mgr, name)()))
        print("%-22s-> %r" % ("GetSettingData", mgr.GetSettingData(dbam.GLOBAL_SETTING)))
        print("UpdateDBCompatible ->", mgr.UpdateDBCompatible())
        print("Destroy   ->", mgr.Destroy())
        print("after Destroy, GetDBGUID ->", mgr.GetDBGUID())
    finally:
        mgr.Destroy()
        shutil.rmtree(folder, ignore_errors=True)
    print("events delivered:", events)
    return 0


if __name__ == "__main__":
    sys.exit(main())
