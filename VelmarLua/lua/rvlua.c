/*
** Engine services on top of the interpreter's internals (see rvlua.h).
*/

#define LUA_CORE

#include "lua.h"

#include "lapi.h"
#include "lobject.h"
#include "lstate.h"
#include "lundump.h"

#include "rvlua.h"


int rvlua_dump (lua_State *L, lua_Writer writer, void *data, int strip) {
  int status;
  TValue *o;
  lua_lock(L);
  api_checknelems(L, 1);
  o = L->top - 1;
  if (isLfunction(o))
    status = luaU_dump(L, getproto(o), writer, data, strip);
  else
    status = 1;
  lua_unlock(L);
  return status;
}


void *rvlua_getrunner (lua_State *L) {
  return L->runner;
}


void rvlua_setrunner (lua_State *L, void *runner) {
  L->runner = runner;
}
