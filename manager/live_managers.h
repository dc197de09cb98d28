// Process-wide bookkeeping of live managers and the native objects they lend
// to Python (their database and thread manager).
#pragma once

class PyDBAccessMgr;

namespace live_managers {

void Add(PyDBAccessMgr* manager);
void Remove(PyDBAccessMgr* manager);
// False once the manager was deleted (a callback may delete its own manager).
bool IsLive(PyDBAccessMgr* manager);

// Destroys every live manager; run when the interpreter begins to exit, so no
// worker calls into a finalising interpreter.
void DestroyAll();

// The binding layer installs this hook so that pointer objects naming an
// object the manager no longer owns become unreachable.
typedef void (*ForgetHook)(void* native_object);
void SetForgetHook(ForgetHook hook);

// Forgets the manager's database objects and thread manager.
void ForgetNativeObjects(PyDBAccessMgr* manager);
void ForgetNativeObject(PyDBAccessMgr* manager, void* native_object);

}  // namespace live_managers
