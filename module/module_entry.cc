// The extension's entry point; everything else is in the static library.
#include "module/module.h"
#include "module/py_compat.h"

DBACCESS_MODULE_ENTRY(_PyDBAccessMgr) { DBACCESS_MODULE_RETURN(dbaccess_module::Init()); }
