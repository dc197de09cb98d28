# Proxy classes over the flat functions of _PyDBAccessMgr, for Python 2.7 and 3.
#
# Each class keeps its native object in `this` (a pointer object) and forwards
# every method to the module function of the same name with self.this first.
# An instance built by its constructor owns the native object: when the last
# reference to `this` goes, the object is destroyed (`thisown` tells and sets
# the flag). Instances that the module returns (for example a thumbnail
# information manager) do not own theirs.

import _PyDBAccessMgr

try:
    _object = object
    _newclass = 1
except AttributeError:
    class _object:
        pass
    _newclass = 0


def _swig_setattr_nondynamic(self, class_type, name, value, static=1):
    if name == "thisown":
        return self.this.own(value)
    if name == "this":
        if type(value).__name__ == 'SwigPyObject':
            self.__dict__[name] = value
            return
    method = class_type.__swig_setmethods__.get(name, None)
    if method:
        return method(self, value)
    if not static:
        self.__dict__[name] = value
    else:
        raise AttributeError("You cannot add attributes to %s" % self)


def _swig_setattr(self, class_type, name, value):
    return _swig_setattr_nondynamic(self, class_type, name, value, 0)


def _swig_getattr(self, class_type, name):
    if name == "thisown":
        return self.this.own()
    method = class_type.__swig_getmethods__.get(name, None)
    if method:
        return method(self)
    raise AttributeError(name)


def _swig_repr(self):
    try:
        strthis = "proxy of " + self.this.__repr__()
    except Exception:
        strthis = ""
    return "<%s.%s; %s >" % (self.__class__.__module__, self.__class__.__name__, strthis,)


def InitSQLiteDllPath(*args):
    return _PyDBAccessMgr.InitSQLiteDllPath(*args)


class PyThumbnailInfo(_object):
    __swig_setmethods__ = {}
    __setattr__ = lambda self, name, value: _swig_setattr(self, PyThumbnailInfo, name, value)
    __swig_getmethods__ = {}
    __getattr__ = lambda self, name: _swig_getattr(self, PyThumbnailInfo, name)
    __repr__ = _swig_repr

    def __init__(self, *args, **kwargs):
        raise AttributeError("No constructor defined")

    thisown = property(lambda x: x.this.own(), lambda x, v: x.this.own(v), doc='The membership flag')

PyThumbnailInfo_swigregister = _PyDBAccessMgr.PyThumbnailInfo_swigregister
PyThumbnailInfo_swigregister(PyThumbnailInfo)


class PyThumbnailInfoMgr(_object):
    __swig_setmethods__ = {}
    __setattr__ = lambda self, name, value: _swig_setattr(self, PyThumbnailInfoMgr, name, value)
    __swig_getmethods__ = {}
    __getattr__ = lambda self, name: _swig_getattr(self, PyThumbnailInfoMgr, name)
    __repr__ = _swig_repr

    def __init__(self, *args, **kwargs):
        raise AttributeError("No constructor defined")

    thisown = property(lambda x: x.this.own(), lambda x, v: x.this.own(v), doc='The membership flag')

PyThumbnailInfoMgr_swigregister = _PyDBAccessMgr.PyThumbnailInfoMgr_swigregister
PyThumbnailInfoMgr_swigregister(PyThumbnailInfoMgr)


class PyDBAccessMgr(_object):
    __swig_setmethods__ = {}
    __setattr__ = lambda self, name, value: _swig_setattr(self, PyDBAccessMgr, name, value)
    __swig_getmethods__ = {}
    __getattr__ = lambda self, name: _swig_getattr(self, PyDBAccessMgr, name)
    __repr__ = _swig_repr

    def __init__(self, *args):
        this = _PyDBAccessMgr.new_PyDBAccessMgr(*args)
        try:
            self.this.append(this)
        except Exception:
            self.this = this

    # The native object goes with its owning pointer object;
    # delete_PyDBAccessMgr(instance) ends it at once.
    __swig_destroy__ = _PyDBAccessMgr.delete_PyDBAccessMgr
    __del__ = lambda self: None

    thisown = property(lambda x: x.this.own(), lambda x, v: x.this.own(v), doc='The membership flag')

    def Destroy(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_Destroy(self.this, *args)

    def CreateDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_CreateDB(self.this, *args)

    def OpenDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_OpenDB(self.this, *args)

    def CloseDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_CloseDB(self.this, *args)

    def Sync(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_Sync(self.this, *args)

    def AsyncSync(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_AsyncSync(self.this, *args)

    def SetPyCallback(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetPyCallback(self.this, *args)

    def GetDBGUID(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetDBGUID(self.this, *args)

    def IsDBValid(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_IsDBValid(self.this, *args)

    def UpdateDBCompatible(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_UpdateDBCompatible(self.this, *args)

    def GetBackupDBPath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetBackupDBPath(self.this, *args)

    def UpdateBackupDBPath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_UpdateBackupDBPath(self.this, *args)

    def GetAllBookmarksFromDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetAllBookmarksFromDB(self.this, *args)

    def SetAllBookmarksToDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetAllBookmarksToDB(self.this, *args)

    def GetPlaylistOrderList(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetPlaylistOrderList(self.this, *args)

    def SetPlaylistOrderList(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetPlaylistOrderList(self.this, *args)

    def GetPlaylistFocusID(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetPlaylistFocusID(self.this, *args)

    def SetPlaylistFocusID(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetPlaylistFocusID(self.this, *args)

    def GetProductVersion(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetProductVersion(self.this, *args)

    def SetProductVersion(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetProductVersion(self.this, *args)

    def GetVCacheFilePath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetVCacheFilePath(self.this, *args)

    def SetVCacheFilePath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetVCacheFilePath(self.this, *args)

    def GetACacheFilePath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetACacheFilePath(self.this, *args)

    def SetACacheFilePath(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetACacheFilePath(self.this, *args)

    def GetLibraryFocusID(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetLibraryFocusID(self.this, *args)

    def SetLibraryFocusID(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetLibraryFocusID(self.this, *args)

    def GetIsPackedPrj(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetIsPackedPrj(self.this, *args)

    def SetIsPackedPrj(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_SetIsPackedPrj(self.this, *args)

    def getDBAccessThreadMgr(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_getDBAccessThreadMgr(self.this, *args)

    def GetIZNTinyDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetIZNTinyDB(self.this, *args)

    def CreateNewIZNTinyDB(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_CreateNewIZNTinyDB(self.this, *args)

    def UpdateSettingData(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_UpdateSettingData(self.this, *args)

    def GetSettingData(self, *args):
        return _PyDBAccessMgr.PyDBAccessMgr_GetSettingData(self.this, *args)

    __swig_getmethods__["CallbackManger"] = lambda x: _PyDBAccessMgr.PyDBAccessMgr_CallbackManger
    if _newclass:
        CallbackManger = staticmethod(_PyDBAccessMgr.PyDBAccessMgr_CallbackManger)

PyDBAccessMgr_swigregister = _PyDBAccessMgr.PyDBAccessMgr_swigregister
PyDBAccessMgr_swigregister(PyDBAccessMgr)


def PyDBAccessMgr_CallbackManger(*args):
    return _PyDBAccessMgr.PyDBAccessMgr_CallbackManger(*args)


# Constants.
METADATA_IMAGE = _PyDBAccessMgr.METADATA_IMAGE
METADATA_VIDEO = _PyDBAccessMgr.METADATA_VIDEO
METADATA_FILE = _PyDBAccessMgr.METADATA_FILE
METADATA_EXIF = _PyDBAccessMgr.METADATA_EXIF
METADATA_IPTC = _PyDBAccessMgr.METADATA_IPTC
METADATA_ALL = _PyDBAccessMgr.METADATA_ALL
METADATA_TAG = _PyDBAccessMgr.METADATA_TAG
METADATA_HISTORY = _PyDBAccessMgr.METADATA_HISTORY
METADATA_DEVSETTING = _PyDBAccessMgr.METADATA_DEVSETTING
METADATA_ACCESSORDER = _PyDBAccessMgr.METADATA_ACCESSORDER
PY_IMAGE_FIELD = _PyDBAccessMgr.PY_IMAGE_FIELD
PY_FILE_FIELD = _PyDBAccessMgr.PY_FILE_FIELD
PY_EXIF_FIELD = _PyDBAccessMgr.PY_EXIF_FIELD
PY_IPTC_FIELD = _PyDBAccessMgr.PY_IPTC_FIELD
PY_DEVSETTING_FIELD = _PyDBAccessMgr.PY_DEVSETTING_FIELD
PY_HISTORY_FIELD = _PyDBAccessMgr.PY_HISTORY_FIELD
PY_TAG_FIELD = _PyDBAccessMgr.PY_TAG_FIELD
PY_RESERVED_FIELD = _PyDBAccessMgr.PY_RESERVED_FIELD
PY_VIDEO_FIELD = _PyDBAccessMgr.PY_VIDEO_FIELD
PY_PLAYLISTORDER_FIELD = _PyDBAccessMgr.PY_PLAYLISTORDER_FIELD
PY_FIELD_TYPE_INT = _PyDBAccessMgr.PY_FIELD_TYPE_INT
PY_FIELD_TYPE_WSTRING = _PyDBAccessMgr.PY_FIELD_TYPE_WSTRING
PY_FIELD_TYPE_REFTABLE = _PyDBAccessMgr.PY_FIELD_TYPE_REFTABLE
PY_FIELD_TYPE_INT2WSTR = _PyDBAccessMgr.PY_FIELD_TYPE_INT2WSTR
PY_FIELD_TYPE_FLOATSIGN2WSTR = _PyDBAccessMgr.PY_FIELD_TYPE_FLOATSIGN2WSTR
PY_FIELD_TYPE_FLOAT = _PyDBAccessMgr.PY_FIELD_TYPE_FLOAT
PY_ALLOW_SORT = _PyDBAccessMgr.PY_ALLOW_SORT
PY_IMAGE_CAPTURETIME = _PyDBAccessMgr.PY_IMAGE_CAPTURETIME
PY_IMAGE_ORIENTATION = _PyDBAccessMgr.PY_IMAGE_ORIENTATION
PY_IMAGE_MASTERID = _PyDBAccessMgr.PY_IMAGE_MASTERID
PY_IMAGE_RRESETCOMMAND = _PyDBAccessMgr.PY_IMAGE_RRESETCOMMAND
PY_IMAGE_THUMBNAILID = _PyDBAccessMgr.PY_IMAGE_THUMBNAILID
PY_IMAGE_FILEID = _PyDBAccessMgr.PY_IMAGE_FILEID
PY_IMAGE_RATING = _PyDBAccessMgr.PY_IMAGE_RATING
PY_IMAGE_PICK = _PyDBAccessMgr.PY_IMAGE_PICK
PY_IMAGE_COLORLABEL = _PyDBAccessMgr.PY_IMAGE_COLORLABEL
PY_IMAGE_REJECT = _PyDBAccessMgr.PY_IMAGE_REJECT
PY_IMAGE_CAPTUREYEAR = _PyDBAccessMgr.PY_IMAGE_CAPTUREYEAR
PY_IMAGE_CAPTUREMONTH = _PyDBAccessMgr.PY_IMAGE_CAPTUREMONTH
PY_IMAGE_CAPTUREDAY = _PyDBAccessMgr.PY_IMAGE_CAPTUREDAY
PY_IMAGE_TOUCHTIME = _PyDBAccessMgr.PY_IMAGE_TOUCHTIME
PY_IMAGE_FILETYPE = _PyDBAccessMgr.PY_IMAGE_FILETYPE
PY_IMAGE_FILEHEIGHT = _PyDBAccessMgr.PY_IMAGE_FILEHEIGHT
PY_IMAGE_FILEWIDTH = _PyDBAccessMgr.PY_IMAGE_FILEWIDTH
PY_IMAGE_ANGLE = _PyDBAccessMgr.PY_IMAGE_ANGLE
PY_IMAGE_VERBOSE = _PyDBAccessMgr.PY_IMAGE_VERBOSE
PY_IMAGE_COLORS = _PyDBAccessMgr.PY_IMAGE_COLORS
PY_IMAGE_RAWSDKMODE = _PyDBAccessMgr.PY_IMAGE_RAWSDKMODE
PY_IMAGE_COPYNAME = _PyDBAccessMgr.PY_IMAGE_COPYNAME
PY_IMAGE_TEMPERATURE = _PyDBAccessMgr.PY_IMAGE_TEMPERATURE
PY_IMAGE_REFRESHMODIFIEDTIME = _PyDBAccessMgr.PY_IMAGE_REFRESHMODIFIEDTIME
PY_IMAGE_SHARETO = _PyDBAccessMgr.PY_IMAGE_SHARETO
PY_IMAGE_THUMBORIENTATION = _PyDBAccessMgr.PY_IMAGE_THUMBORIENTATION
PY_VIDEO_CAPTURETIME = _PyDBAccessMgr.PY_VIDEO_CAPTURETIME
PY_VIDEO_MODIFIEDTIME = _PyDBAccessMgr.PY_VIDEO_MODIFIEDTIME
PY_VIDEO_MASTERID = _PyDBAccessMgr.PY_VIDEO_MASTERID
PY_VIDEO_PRESETCOMMAND = _PyDBAccessMgr.PY_VIDEO_PRESETCOMMAND
PY_VIDEO_THUMBNAILID = _PyDBAccessMgr.PY_VIDEO_THUMBNAILID
PY_VIDEO_FILEID = _PyDBAccessMgr.PY_VIDEO_FILEID
PY_VIDEO_RATING = _PyDBAccessMgr.PY_VIDEO_RATING
PY_VIDEO_PICK = _PyDBAccessMgr.PY_VIDEO_PICK
PY_VIDEO_COLORLABEL = _PyDBAccessMgr.PY_VIDEO_COLORLABEL
PY_VIDEO_REJECT = _PyDBAccessMgr.PY_VIDEO_REJECT
PY_VIDEO_CAPTUREYEAR = _PyDBAccessMgr.PY_VIDEO_CAPTUREYEAR
PY_VIDEO_CAPTUREMONTH = _PyDBAccessMgr.PY_VIDEO_CAPTUREMONTH
PY_VIDEO_CAPTUREDAY = _PyDBAccessMgr.PY_VIDEO_CAPTUREDAY
PY_VIDEO_TOUCHTIME = _PyDBAccessMgr.PY_VIDEO_TOUCHTIME
PY_VIDEO_FILETYPE = _PyDBAccessMgr.PY_VIDEO_FILETYPE
PY_VIDEO_VIDEOTYPE = _PyDBAccessMgr.PY_VIDEO_VIDEOTYPE
PY_VIDEO_AUDIOTYPE = _PyDBAccessMgr.PY_VIDEO_AUDIOTYPE
PY_VIDEO_ORI_DURATION = _PyDBAccessMgr.PY_VIDEO_ORI_DURATION
PY_VIDEO_VIDEO_BITRATE = _PyDBAccessMgr.PY_VIDEO_VIDEO_BITRATE
PY_VIDEO_FRAMERATE = _PyDBAccessMgr.PY_VIDEO_FRAMERATE
PY_VIDEO_FILEHEIGHT = _PyDBAccessMgr.PY_VIDEO_FILEHEIGHT
PY_VIDEO_FILEWIDTH = _PyDBAccessMgr.PY_VIDEO_FILEWIDTH
PY_VIDEO_ASPECT_X = _PyDBAccessMgr.PY_VIDEO_ASPECT_X
PY_VIDEO_ASPECT_Y = _PyDBAccessMgr.PY_VIDEO_ASPECT_Y
PY_VIDEO_AVCHD_PROFILE = _PyDBAccessMgr.PY_VIDEO_AVCHD_PROFILE
PY_VIDEO_HAS_AUDIO = _PyDBAccessMgr.PY_VIDEO_HAS_AUDIO
PY_VIDEO_AUDIO_SAMPLINGRATE = _PyDBAccessMgr.PY_VIDEO_AUDIO_SAMPLINGRATE
PY_VIDEO_AUDIO_BITRATE = _PyDBAccessMgr.PY_VIDEO_AUDIO_BITRATE
PY_VIDEO_AUDIO_CHANNELS = _PyDBAccessMgr.PY_VIDEO_AUDIO_CHANNELS
PY_VIDEO_COLORS = _PyDBAccessMgr.PY_VIDEO_COLORS
PY_VIDEO_COPYNAME = _PyDBAccessMgr.PY_VIDEO_COPYNAME
PY_VIDEO_TEMPERATURE = _PyDBAccessMgr.PY_VIDEO_TEMPERATURE
PY_VIDEO_REFRESHMODIFIEDTIME = _PyDBAccessMgr.PY_VIDEO_REFRESHMODIFIEDTIME
PY_VIDEO_SHARETO = _PyDBAccessMgr.PY_VIDEO_SHARETO
PY_VIDEO_ORI_DURATION_CNS = _PyDBAccessMgr.PY_VIDEO_ORI_DURATION_CNS
PY_VIDEO_MARKIN = _PyDBAccessMgr.PY_VIDEO_MARKIN
PY_VIDEO_MARKOUT = _PyDBAccessMgr.PY_VIDEO_MARKOUT
PY_VIDEO_ISVALID = _PyDBAccessMgr.PY_VIDEO_ISVALID
PY_VIDEO_ISSCENEDETECTED = _PyDBAccessMgr.PY_VIDEO_ISSCENEDETECTED
PY_VIDEO_FRAMETYPE = _PyDBAccessMgr.PY_VIDEO_FRAMETYPE
PY_VIDEO_ISHAVEEFFECT = _PyDBAccessMgr.PY_VIDEO_ISHAVEEFFECT
PY_VIDEO_ID_LUT = _PyDBAccessMgr.PY_VIDEO_ID_LUT
PY_VIDEO_TSINDEX = _PyDBAccessMgr.PY_VIDEO_TSINDEX
PY_VIDEO_TSALIASINDEX = _PyDBAccessMgr.PY_VIDEO_TSALIASINDEX
PY_VIDEO_VIDEO_ROTATION = _PyDBAccessMgr.PY_VIDEO_VIDEO_ROTATION
PY_VIDEO_AUTOTONE_INFOCACHE = _PyDBAccessMgr.PY_VIDEO_AUTOTONE_INFOCACHE
PY_VIDEO_AUTODENOISE_INFOCACHE = _PyDBAccessMgr.PY_VIDEO_AUTODENOISE_INFOCACHE
PY_IMAGE_SORTING_ASPECTRATIO = _PyDBAccessMgr.PY_IMAGE_SORTING_ASPECTRATIO
PY_IMAGE_SORTING_DIMENSION = _PyDBAccessMgr.PY_IMAGE_SORTING_DIMENSION
PY_FILE_FILENAME = _PyDBAccessMgr.PY_FILE_FILENAME
PY_FILE_FILEEXTENSION = _PyDBAccessMgr.PY_FILE_FILEEXTENSION
PY_FILE_ROBUSTREPRESENTATION = _PyDBAccessMgr.PY_FILE_ROBUSTREPRESENTATION
PY_FILE_FOLDERID = _PyDBAccessMgr.PY_FILE_FOLDERID
PY_FILE_LASTMODIFIEDTIME = _PyDBAccessMgr.PY_FILE_LASTMODIFIEDTIME
PY_EXIF_APERATURE = _PyDBAccessMgr.PY_EXIF_APERATURE
PY_EXIF_EXIFCAMERAMODEL = _PyDBAccessMgr.PY_EXIF_EXIFCAMERAMODEL
PY_EXIF_EXIFCAMERASN = _PyDBAccessMgr.PY_EXIF_EXIFCAMERASN
PY_EXIF_DATEDAY = _PyDBAccessMgr.PY_EXIF_DATEDAY
PY_EXIF_DATEMONTH = _PyDBAccessMgr.PY_EXIF_DATEMONTH
PY_EXIF_DATEYEAR = _PyDBAccessMgr.PY_EXIF_DATEYEAR
PY_EXIF_FLASHFIRED = _PyDBAccessMgr.PY_EXIF_FLASHFIRED
PY_EXIF_FOCALLENGTH = _PyDBAccessMgr.PY_EXIF_FOCALLENGTH
PY_EXIF_HASGPS = _PyDBAccessMgr.PY_EXIF_HASGPS
PY_EXIF_ISOSPEEDRATING = _PyDBAccessMgr.PY_EXIF_ISOSPEEDRATING
PY_EXIF_EXIFLENS = _PyDBAccessMgr.PY_EXIF_EXIFLENS
PY_EXIF_SHUTTERSPEED = _PyDBAccessMgr.PY_EXIF_SHUTTERSPEED
PY_EXIF_EXPOSUREBIAS = _PyDBAccessMgr.PY_EXIF_EXPOSUREBIAS
PY_EXIF_EXPOSURETIME = _PyDBAccessMgr.PY_EXIF_EXPOSURETIME
PY_EXIF_EXPOSURETIMEF = _PyDBAccessMgr.PY_EXIF_EXPOSURETIMEF
PY_EXIF_FNUMBER = _PyDBAccessMgr.PY_EXIF_FNUMBER
PY_EXIF_METERINGMODE = _PyDBAccessMgr.PY_EXIF_METERINGMODE
PY_EXIF_EXPOSUREPROG = _PyDBAccessMgr.PY_EXIF_EXPOSUREPROG
PY_EXIF_SOFTWAREUSED = _PyDBAccessMgr.PY_EXIF_SOFTWAREUSED
PY_EXIF_WHITEBALANCE = _PyDBAccessMgr.PY_EXIF_WHITEBALANCE
PY_IPTC_COPYRIGHT = _PyDBAccessMgr.PY_IPTC_COPYRIGHT
PY_IPTC_IPTCCITY = _PyDBAccessMgr.PY_IPTC_IPTCCITY
PY_IPTC_COPYRIGHTSTATE = _PyDBAccessMgr.PY_IPTC_COPYRIGHTSTATE
PY_IPTC_IPTCCOUNTRY = _PyDBAccessMgr.PY_IPTC_IPTCCOUNTRY
PY_IPTC_IPTCCREATOR = _PyDBAccessMgr.PY_IPTC_IPTCCREATOR
PY_IPTC_IPTCJOBIDENTIFIER = _PyDBAccessMgr.PY_IPTC_IPTCJOBIDENTIFIER
PY_IPTC_IPTCLOCATION = _PyDBAccessMgr.PY_IPTC_IPTCLOCATION
PY_IPTC_IPTCSTATE = _PyDBAccessMgr.PY_IPTC_IPTCSTATE
PY_DEVSETTING_BEFORESETTINGIDCACHE = _PyDBAccessMgr.PY_DEVSETTING_BEFORESETTINGIDCACHE
PY_DEVSETTING_CROPPEDHEIGHT = _PyDBAccessMgr.PY_DEVSETTING_CROPPEDHEIGHT
PY_DEVSETTING_CROPPEDWIDTH = _PyDBAccessMgr.PY_DEVSETTING_CROPPEDWIDTH
PY_DEVSETTING_FILEHEIGHT = _PyDBAccessMgr.PY_DEVSETTING_FILEHEIGHT
PY_DEVSETTING_FILEWIDTH = _PyDBAccessMgr.PY_DEVSETTING_FILEWIDTH
PY_DEVSETTING_GRAYSCALE = _PyDBAccessMgr.PY_DEVSETTING_GRAYSCALE
PY_DEVSETTING_HASDEVELOPADJUSTMENTS = _PyDBAccessMgr.PY_DEVSETTING_HASDEVELOPADJUSTMENTS
PY_DEVSETTING_HISTORYSETTINGID = _PyDBAccessMgr.PY_DEVSETTING_HISTORYSETTINGID
PY_DEVSETTING_TEXT = _PyDBAccessMgr.PY_DEVSETTING_TEXT
PY_DEVSETTING_ISBLACKWHITE = _PyDBAccessMgr.PY_DEVSETTING_ISBLACKWHITE
PY_DEVSETTING_WHITEBALANCE = _PyDBAccessMgr.PY_DEVSETTING_WHITEBALANCE
PY_DEVSETTING_LEVELPRESET = _PyDBAccessMgr.PY_DEVSETTING_LEVELPRESET
PY_DEVSETTING_LASTEDITDATE = _PyDBAccessMgr.PY_DEVSETTING_LASTEDITDATE
PY_HISTORY_IDLOCAL = _PyDBAccessMgr.PY_HISTORY_IDLOCAL
PY_HISTORY_DATECREATED = _PyDBAccessMgr.PY_HISTORY_DATECREATED
PY_HISTORY_HASDEVELOPADJUSTMENTS = _PyDBAccessMgr.PY_HISTORY_HASDEVELOPADJUSTMENTS
PY_HISTORY_ISBLACKWHITE = _PyDBAccessMgr.PY_HISTORY_ISBLACKWHITE
PY_HISTORY_FORMATING = _PyDBAccessMgr.PY_HISTORY_FORMATING
PY_HISTORY_NAME = _PyDBAccessMgr.PY_HISTORY_NAME
PY_HISTORY_RELVALUESTRING = _PyDBAccessMgr.PY_HISTORY_RELVALUESTRING
PY_HISTORY_TEXT = _PyDBAccessMgr.PY_HISTORY_TEXT
PY_HISTORY_VALUESTRING = _PyDBAccessMgr.PY_HISTORY_VALUESTRING
PY_TAG_TAGID = _PyDBAccessMgr.PY_TAG_TAGID
PY_TAG_TAGNAME = _PyDBAccessMgr.PY_TAG_TAGNAME
PY_PLAYLISTORDER_ORDERLIST = _PyDBAccessMgr.PY_PLAYLISTORDER_ORDERLIST
PY_PLAYLISTORDER_FOCUSID = _PyDBAccessMgr.PY_PLAYLISTORDER_FOCUSID
PY_PLAYLISTORDER_PRODVER = _PyDBAccessMgr.PY_PLAYLISTORDER_PRODVER
PY_EVENT_FILE_ROBUSTREPRESENTATION_CHANGE = _PyDBAccessMgr.PY_EVENT_FILE_ROBUSTREPRESENTATION_CHANGE
PY_EVENT_FILE_LAST_MODIFICATION_TIME_CHANGE = _PyDBAccessMgr.PY_EVENT_FILE_LAST_MODIFICATION_TIME_CHANGE
PY_EVENT_EXPORT_AS_PROJECT_PROGRESS = _PyDBAccessMgr.PY_EVENT_EXPORT_AS_PROJECT_PROGRESS
PY_EVENT_ASYNCFUN = _PyDBAccessMgr.PY_EVENT_ASYNCFUN
ERR_CANNOT_PERPARE_VIDEO_DB = _PyDBAccessMgr.ERR_CANNOT_PERPARE_VIDEO_DB
ERR_CANNOT_WRITE_DB = _PyDBAccessMgr.ERR_CANNOT_WRITE_DB
ERR_CANNOT_CLOSE_DB = _PyDBAccessMgr.ERR_CANNOT_CLOSE_DB
ASYN_RET_CB_KEY_METADATA = _PyDBAccessMgr.ASYN_RET_CB_KEY_METADATA
ASYN_RET_CB_KEY_TEXTTAG = _PyDBAccessMgr.ASYN_RET_CB_KEY_TEXTTAG
ASYN_RET_CB_KEY_HISTORY = _PyDBAccessMgr.ASYN_RET_CB_KEY_HISTORY
ASYN_RET_CB_KEY_ACCESSORDER = _PyDBAccessMgr.ASYN_RET_CB_KEY_ACCESSORDER
ASYN_RET_CB_KEY_SORTEDIMAGEID = _PyDBAccessMgr.ASYN_RET_CB_KEY_SORTEDIMAGEID
FOLDER_LIST = _PyDBAccessMgr.FOLDER_LIST
FILE_LIST = _PyDBAccessMgr.FILE_LIST
IMAGE_LIST = _PyDBAccessMgr.IMAGE_LIST
ALBUM_LIST = _PyDBAccessMgr.ALBUM_LIST
TAG_LIST = _PyDBAccessMgr.TAG_LIST
VIDEO_LIST = _PyDBAccessMgr.VIDEO_LIST
STROKE_TYPE_BRUSH = _PyDBAccessMgr.STROKE_TYPE_BRUSH
STROKE_TYPE_WRINKLE = _PyDBAccessMgr.STROKE_TYPE_WRINKLE
STROKE_TYPE_TOOTH = _PyDBAccessMgr.STROKE_TYPE_TOOTH
GLOBAL_SETTING = _PyDBAccessMgr.GLOBAL_SETTING
PY_DB_VALID = _PyDBAccessMgr.PY_DB_VALID
PY_DB_INVALID_GUID_BROKEN = _PyDBAccessMgr.PY_DB_INVALID_GUID_BROKEN
PY_DB_INVALID_TABLE_COUNT = _PyDBAccessMgr.PY_DB_INVALID_TABLE_COUNT
